/*
 * Turns OLE dates into calendar fields and back, and finds the candle that holds a date. Dates go
 * through milliseconds to whole seconds, the arithmetic is done on integers, and the result
 * becomes a double again at the end, so rounding of the fraction cannot move a candle's edge.
 * candle_bounds does the main work; CandleFinder caches its last answer, and period_by_date uses
 * it to test whether a bar still covers a date.
 */
#include "framework/dates.h"

#include <date/date.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/failure.h"

namespace barwise {

namespace {

using namespace std::chrono;
constexpr long long kDay = 86400;

const date::sys_days kOleEpoch = date::sys_days(date::year{1899} / 12 / 30);

// Days from the chrono epoch, 1970-01-01, to OLE day 0: the value is -25569, so OLE day 25569 maps
// to 1970-01-01. It is added going to chrono and subtracted coming back.
long long epoch_days_offset() { return kOleEpoch.time_since_epoch().count(); }

date::year_month_day civil(long long ole_days) {
    return date::year_month_day(date::sys_days(date::days(ole_days + epoch_days_offset())));
}

long long ole_days(date::year_month_day ymd) {
    return date::sys_days(ymd).time_since_epoch().count() - epoch_days_offset();
}

// Rounds towards minus infinity, where C++ division rounds towards zero: floor_div(-1, 86400) is
// -1, not 0. Without it, times before 1899-12-30 would fall in the day or candle after their own.
long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// 0 = Monday ... 6 = Sunday for an OLE day number (1899-12-30 was a Saturday).
int weekday_monday0(long long ole_day) { return static_cast<int>(((ole_day + 5) % 7 + 7) % 7); }

}  // namespace

// A date read with a fraction of a second keeps it to the millisecond, and a
// whole second stays whole whatever the rounding of its double: the instant
// is taken in milliseconds first, and a date in the last half second of a
// second (of a candle) stays in it.
long long ole_to_milliseconds(double ole) { return std::llround(ole * (kDay * 1000)); }
long long ole_to_seconds(double ole) { return floor_div(ole_to_milliseconds(ole), 1000); }
double seconds_to_ole(long long seconds) { return static_cast<double>(seconds) / kDay; }

double seconds_to_ole(long long seconds, int milliseconds) {
    return seconds_to_ole(seconds) + milliseconds / 86'400'000.0;
}

// Splits by floor, so the time of day is not negative even before the epoch: -0.25 is -21600
// seconds, day -1 with 64800 left, which gives 1899-12-29 18:00:00.
DateFields date_to_fields(double ole) {
    long long secs = ole_to_seconds(ole);
    long long day = floor_div(secs, kDay);
    long long rest = secs - day * kDay;
    auto ymd = civil(day);
    return DateFields{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                      static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(rest / 3600),
                      static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

double fields_to_date(const DateFields& f) {
    auto ymd = date::year{f.year} / date::month{static_cast<unsigned>(f.month)} / date::day{static_cast<unsigned>(f.day)};
    // The time fields are simply added up with no range check, so hour 25 gives 01:00 of the next
    // day.
    long long secs = ole_days(ymd) * kDay + f.hour * 3600LL + f.minute * 60LL + f.second;
    return seconds_to_ole(secs);
}

double fields_to_date(int year, int month, int day, int hour, int minute, int second) {
    return fields_to_date(DateFields{year, month, day, hour, minute, second});
}

namespace {

struct Code {
    char unit;  // 't', 'm', 'H', 'D', 'W', 'M'
    int count;
};

// Matches the whole code and its case, which keeps "m1" (minute) apart from "M1" (month). On
// failure out is left untouched.
bool parse_code(std::string_view code, Code& out) {
    static constexpr std::string_view kCodes[] = {"t1", "m1", "m5", "m15", "m30", "H1", "H2",
                                                  "H3", "H4", "H6", "H8",  "D1",  "W1", "M1"};
    for (auto known : kCodes)
        if (code == known) {
            out = Code{code[0], std::stoi(std::string(code.substr(1)))};
            return true;
        }
    return false;
}

}  // namespace

bool is_bar_size_code(std::string_view code) {
    Code c;
    return parse_code(code, c);
}

Candle candle_bounds(std::string_view code, double date, int day_offset, int week_offset) {
    Code c;
    if (!parse_code(code, c)) throw Stop("unknown bar size code \"" + std::string(code) + "\"");
    if (c.unit == 't') return Candle{date, date};  // the instant, with its milliseconds
    const long long t = ole_to_seconds(date);
    // With day_offset -7 the shift is -25200 seconds. 18:00 on day d minus the shift is 01:00 on d
    // + 1, so the trading day is d + 1 and it starts at 17:00 on d.
    const long long shift = day_offset * 3600LL;
    // The trading day that holds t, as a calendar day number, and its start.
    const long long trading_day = floor_div(t - shift, kDay);
    const long long day_start = trading_day * kDay + shift;
    long long start = 0, end = 0;
    switch (c.unit) {
        case 't': break;
        case 'm': {
            long long len = c.count * 60LL;
            // Counted from midnight, not day_start: the offset is in whole hours and each minute
            // length divides an hour, so both give the same edges.
            start = floor_div(t, len) * len;
            end = start + len;
            break;
        }
        case 'H': {
            long long len = c.count * 3600LL;
            // For H4 and day_offset -7, 22:30 is 5.5 hours after the 17:00 start, so its candle
            // runs from 21:00 to 01:00.
            start = day_start + floor_div(t - day_start, len) * len;
            end = std::min(start + len, day_start + kDay);
            break;
        }
        case 'D': start = day_start; end = start + kDay; break;
        // With week_offset -1 a Sunday is looked up as a Monday and gives 0, so it starts its own
        // week; a Saturday gives 6 and goes back to the Sunday before.
        case 'W': {
            // Days into the week: the week's first day is Monday moved by week_offset.
            long long first = trading_day - weekday_monday0(trading_day - week_offset);
            start = first * kDay + shift;
            end = start + 7 * kDay;
            break;
        }
        // Months differ in length, so the end is the first of the next month; adding a month to
        // December carries into January of the next year.
        case 'M': {
            auto ymd = civil(trading_day);
            auto first = ymd.year() / ymd.month() / date::day{1};
            auto next = first + date::months{1};
            start = ole_days(first) * kDay + shift;
            end = ole_days(date::year_month_day(next)) * kDay + shift;
            break;
        }
    }
    return Candle{seconds_to_ole(start), seconds_to_ole(end)};
}

// A new finder, or one for "t1", has start_ equal to end_, a range that holds no second, so the
// candle is worked out afresh. The returned reference is to last_, and a later call may change
// what it shows.
const Candle& CandleFinder::operator()(double date) {
    const long long t = ole_to_seconds(date);
    if (t < start_ || t >= end_ || start_ == end_) {
        last_ = candle_bounds(code_, date, day_offset_, week_offset_);
        start_ = ole_to_seconds(last_.start);
        end_ = ole_to_seconds(last_.end);
    }
    return last_;
}

// Needs the source's dates in ascending order; among equal dates the last one is taken.
int period_by_date(const PriceSource& source, double date, int day_offset, int week_offset) {
    const auto& dates = source.data().dates();
    // The last period that starts at or before the date.
    auto it = std::upper_bound(dates.begin(), dates.end(), date);
    // The date lies before the first period, or there are no periods.
    if (it == dates.begin()) return -1;
    int p = static_cast<int>(it - dates.begin()) - 1;
    if (source.bar_size() == "t1") return dates[static_cast<std::size_t>(p)] == date ? p : -1;
    // The bar's own candle is taken, not the date's, so a date in a gap gives -1: a Saturday after
    // a Friday D1 bar is past that bar's end.
    Candle candle = candle_bounds(source.bar_size(), dates[static_cast<std::size_t>(p)], day_offset, week_offset);
    return ole_to_seconds(date) < ole_to_seconds(candle.end) ? p : -1;
}

// With day_offset -7, Friday 18:00 already counts as Saturday and Sunday 18:00 as Monday.
bool is_non_trading(double date, int day_offset) {
    long long trading_day = floor_div(ole_to_seconds(date) - day_offset * 3600LL, kDay);
    return weekday_monday0(trading_day) >= 5;
}

double now() {
    auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    // The offset is negative, so subtracting it adds the 25569 days between the two epochs.
    return seconds_to_ole(secs - epoch_days_offset() * kDay);
}

std::string format_date(double ole) {
    DateFields f = date_to_fields(ole);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour, f.minute,
                  f.second);
    return text;
}

}  // namespace barwise
