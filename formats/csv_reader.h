#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/price_source.h"

namespace barwise {

// A file the command cannot read as prices; the message names the line.
class InputError : public std::runtime_error {
public:
    explicit InputError(const std::string& message) : std::runtime_error(message) {}
};

// What the user says about the source; anything not given is taken from the
// file (name from the file name, bar size from the dates, precision and pip
// size from the prices).
struct SourceOptions {
    std::optional<std::string> name, instrument, bar_size;
    std::optional<double> pip_size;
    std::optional<int> precision;
};

// The reader's limits: a longer line, or a number of larger magnitude, is
// refused with its file and line. Memory while reading stays within the line
// limit and two blocks of lines per thread, whatever the file (a line without
// end, a pipe).
inline constexpr std::size_t kMaxLineLength = 1 << 20;
inline constexpr double kMaxMagnitude = kMaxPriceMagnitude;

// The rows of a CSV text read one at a time by the columns its header names:
// what read_csv does with each row, for a feed whose rows arrive one by one.
// What cannot be read is an InputError saying what is wrong, without the
// file or line, which the caller knows.
class RowReader {
public:
    explicit RowReader(std::string_view header);

    // Bars (open, high, low, close) or ticks (one price).
    bool bars() const { return bars_; }
    bool has_volume() const;
    // Ticks carry their volume column too (bars always do).
    void read_tick_volume() { tick_volume_ = true; }
    // The row as a bar, a tick's price in all four prices; `decimals` rises to
    // the most decimals written in its prices.
    Bar read(std::string_view line, int& decimals) const;

private:
    bool has(int column) const { return index_[static_cast<std::size_t>(column)] >= 0; }

    char separator_ = ',';
    std::size_t field_count_ = 0;
    std::array<int, 8> index_{};  // the field of each known column, -1 where there is none
    std::vector<signed char> column_of_field_;  // the known column of each field, -1 for the others
    bool bars_ = false, tick_volume_ = false;
};

// The separator of the fields a header row (and the rows after it) uses: a
// comma, else a semicolon, else a tab, whichever the header holds.
char header_separator(std::string_view header);
// The fields of a row, each trimmed and unquoted as the reader takes it.
std::vector<std::string_view> split_fields(std::string_view line, char separator);

// The source's properties with the user's options over them; a pip size
// follows a given precision unless it is given too.
SourceInfo source_info(const SourceOptions& options, SourceInfo info);

// Reads a CSV file with a header row: a date column ("date", "time",
// "datetime" or "timestamp") and either open, high, low, close and an optional
// volume (a bar source) or one price column, "close" or "price" (a tick source).
// The rows are parsed on up to `threads` threads, a block of lines at a
// time, and stored in order; what is read is the same on any number.
std::shared_ptr<PriceData> load_csv(const std::string& path, const SourceOptions& options, unsigned threads = 1);
// expected_bytes, when known, is the size of the text: room for the rows is
// made once from it and the first row's length.
std::shared_ptr<PriceData> read_csv(std::istream& in, const std::string& file_name, const SourceOptions& options,
                                    std::uintmax_t expected_bytes = 0, unsigned threads = 1);

// An ISO 8601 date ("2024-03-01", "2024-03-01 13:05", "2024-03-01T13:05:00",
// optional fraction of a second and "Z"), as an OLE date. The fraction is
// kept to the millisecond; digits past it are dropped, so that a date never
// moves past its second.
std::optional<double> parse_date(std::string_view text);
// A date column and a time-of-day column joined ("2024-03-01", "13:05").
std::optional<double> parse_date(std::string_view day, std::string_view time_of_day);

// The bar size code whose length the most common step between dates has;
// "t1" when the dates follow no bar size.
std::string infer_bar_size(const PriceData& data);

// The pip size of prices quoted with `precision` decimals: quotes with 3 or 5
// decimals carry a fractional pip (0.01 and 0.0001), others count whole units
// of their last decimal (0.01 for 2, 0.0001 for 4).
double pip_size_for(int precision);

// A copy of the data under the user's source options (for the embedded sample).
std::shared_ptr<PriceData> with_options(const PriceData& data, const SourceOptions& options);

}  // namespace barwise
