#pragma once

#include <string>
#include <string_view>

#include "framework/price_source.h"

// Dates are OLE dates: days since 1899-12-30 00:00, the fraction being the time of day.
namespace barwise {

struct DateFields {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0;
};

DateFields date_to_fields(double ole);
double fields_to_date(const DateFields& fields);
double fields_to_date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// Milliseconds since 1899-12-30, rounded to the nearest.
long long ole_to_milliseconds(double ole);
// Whole seconds since 1899-12-30 of the second that holds the date (its
// millisecond rounded as above), and back.
long long ole_to_seconds(double ole);
double seconds_to_ole(long long seconds);
// Whole seconds and the milliseconds after them, as the command reads a date's fraction.
double seconds_to_ole(long long seconds, int milliseconds);

// Bar size codes: "t1", "m1", "m5", "m15", "m30", "H1", "H2", "H3", "H4",
// "H6", "H8", "D1", "W1", "M1".
bool is_bar_size_code(std::string_view code);

struct Candle {
    double start, end;  // end is the start of the next candle
};

// The candle of a bar size that holds a date. The trading day begins
// day_offset hours after midnight (-7: at 17:00 the day before); hour candles
// are aligned to it. The trading week begins with the trading day of Monday,
// moved by week_offset days (-1: Sunday). A month begins with the trading day
// of its first. A tick candle is the instant itself. An unknown code is a Stop.
Candle candle_bounds(std::string_view code, double date, int day_offset = 0, int week_offset = 0);

// candle_bounds for one bar size and offsets, remembering the last candle:
// the dates of one candle, met in a row, cost one comparison each.
class CandleFinder {
public:
    CandleFinder() = default;
    CandleFinder(std::string code, int day_offset, int week_offset)
        : code_(std::move(code)), day_offset_(day_offset), week_offset_(week_offset) {}
    const Candle& operator()(double date);

private:
    std::string code_ = "D1";
    int day_offset_ = 0, week_offset_ = 0;
    Candle last_{0, 0};
    long long start_ = 0, end_ = 0;  // last_ in whole seconds, as candle_bounds rounds the date
};

// The period whose candle holds the date; -1 when there is none.
int period_by_date(const PriceSource& source, double date, int day_offset = 0, int week_offset = 0);

// Saturday and Sunday of the trading calendar (the trading day given by the offset).
bool is_non_trading(double date, int day_offset = 0);

// The current time (UTC) as an OLE date.
double now();

// ISO 8601 text "YYYY-MM-DD HH:MM:SS".
std::string format_date(double ole);

}  // namespace barwise
