#include "formats/csv_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/dates.h"
#include "framework/format.h"

namespace barwise {

namespace {

// The C locale's white space, without a call per character.
bool is_space(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// A field as the reader takes it: trimmed, with surrounding double quotes removed.
std::string_view clean_field(const char* start, const char* stop) {
    std::string_view field(start, static_cast<std::size_t>(stop - start));
    if (!field.empty() && (is_space(field.front()) || is_space(field.back()))) field = trim(field);
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') field = field.substr(1, field.size() - 2);
    return field;
}


// Decimals as written ("1.10250" has 5); none for exponent forms.
int decimals_of(std::string_view text) {
    std::size_t dot = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == 'e' || text[i] == 'E') return 0;
        if (text[i] == '.') dot = i;
    }
    return dot == std::string_view::npos ? 0 : static_cast<int>(text.size() - dot - 1);
}

enum class Number { Ok, NotANumber, TooLarge };

// A plain decimal ("-1.08533": digits with at most one dot between them) whose
// digits, read as an integer, and whose power of ten are both exact in a
// double: their quotient is then the correctly rounded value, the one
// from_chars gives, at a fraction of its cost. False for any other form.
bool plain_decimal(std::string_view text, double& value, int& decimals) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* at = text.data();
    const char* const end = at + text.size();
    const bool negative = at != end && *at == '-';
    at += negative;
    // Past 19 digits the integer may wrap, and the form is refused below anyway.
    std::uint64_t digits = 0;
    auto read_digits = [&] {
        const char* const from = at;
        for (unsigned d; at != end && (d = static_cast<unsigned char>(*at) - unsigned{'0'}) < 10; ++at)
            digits = digits * 10 + d;
        return at - from;
    };
    const auto whole = read_digits();
    std::ptrdiff_t fraction = 0;
    if (at != end) {
        if (*at != '.' || whole == 0) return false;
        ++at;
        fraction = read_digits();
        if (at != end || fraction == 0) return false;
    }
    if (whole == 0 || whole + fraction > 19 || digits > (std::uint64_t{1} << 53) || fraction > 22) return false;
    decimals = static_cast<int>(fraction);
    value = static_cast<double>(digits) / kPowers[decimals];
    if (negative) value = -value;
    return true;
}

// A decimal number as strtod reads it (a leading '+' allowed, no hex, no
// infinity or NaN), at most kMaxMagnitude in size. A value too small for a
// double reads as the nearest one, 0 or a subnormal.
Number parse_number(std::string_view text, double& value, int* decimals = nullptr) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return Number::NotANumber;
    }
    if (text.empty()) return Number::NotANumber;
    int written = 0;
    if (plain_decimal(text, value, written)) {
        if (decimals) *decimals = written;
        return Number::Ok;  // at most 2^53, far within the limit
    }
    if (decimals) *decimals = decimals_of(text);
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return Number::NotANumber;
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value alone here; strtod gives the nearest double.
        const std::string copy(text);
        value = std::strtod(copy.c_str(), nullptr);
    } else if (error != std::errc{}) {
        return Number::NotANumber;
    }
    if (!std::isfinite(value)) return std::isnan(value) ? Number::NotANumber : Number::TooLarge;
    return std::fabs(value) > kMaxMagnitude ? Number::TooLarge : Number::Ok;
}

// Reads exactly `count` digits at `pos` as a number (count is small).
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A field as an error message quotes it: cut to a few dozen characters.
std::string quoted_field(std::string_view text) {
    constexpr std::size_t kShown = 40;
    std::string out(1, '"');
    out.append(text.substr(0, kShown));
    if (text.size() <= kShown) return out.append(1, '"');
    return out.append("...\" (").append(std::to_string(text.size())).append(" characters)");
}

enum Column { kDate, kTime, kOpen, kHigh, kLow, kClose, kPrice, kVolume, kColumns };

// Header names as the user may write them, lower case.
const std::map<std::string, Column>& column_names() {
    static const std::map<std::string, Column> names{
        {"date", kDate},   {"datetime", kDate}, {"timestamp", kDate}, {"time", kTime},
        {"open", kOpen},   {"high", kHigh},     {"low", kLow},        {"close", kClose},
        {"price", kPrice}, {"volume", kVolume},
    };
    return names;
}

const char* column_title(Column c) {
    static constexpr std::array<const char*, kColumns> titles{"date", "time", "open",  "high",
                                                              "low",  "close", "price", "volume"};
    return titles[c];
}

std::string too_long() { return "line longer than " + std::to_string(kMaxLineLength) + " bytes"; }

// Lines of a stream, read in blocks into one buffer that never grows past
// the line limit: a line without end is refused once it passes the limit.
class Reader {
public:
    Reader(std::istream& in, std::string file_name)
        : in_(in), file_(std::move(file_name)), buffer_(2 * kBlock) {}

    [[noreturn]] void fail(const std::string& what) const {
        throw InputError(file_ + ":" + std::to_string(line_number_) + ": " + what);
    }
    [[noreturn]] void fail_file(const std::string& what) const { throw InputError(file_ + ": " + what); }
    [[noreturn]] void fail_at(int line_number, const std::string& what) const {
        throw InputError(file_ + ":" + std::to_string(line_number) + ": " + what);
    }

    // The next line that is not blank, without its line end.
    bool next_line(std::string_view& line) {
        while (raw_line(line)) {
            ++line_number_;
            if (line.size() > kMaxLineLength) fail_too_long();
            if (line_number_ == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
            if (!trim(line).empty()) return true;
        }
        return false;
    }
    int line_number() const { return line_number_; }

    // After the lines read one by one, the rest a block at a time: the text
    // not yet read as lines, then up to `size` bytes of the stream appended
    // to `text`; false once the stream has ended.
    void take_unread(std::string& text) {
        text.append(buffer_.data() + begin_, end_ - begin_);
        begin_ = scanned_ = end_;
    }
    bool read_more(std::string& text, std::size_t size) {
        if (ended_) return false;
        const std::size_t before = text.size();
        text.resize(before + size);
        in_.read(text.data() + before, static_cast<std::streamsize>(size));
        text.resize(before + static_cast<std::size_t>(in_.gcount()));
        if (text.size() == before) ended_ = true;
        return !ended_;
    }

private:
    static constexpr std::size_t kBlock = 1 << 16;
    // Grown only for a long line, never past the line limit and a block.
    static constexpr std::size_t kMaxBuffer = kMaxLineLength + 2 * kBlock;

    [[noreturn]] void fail_too_long() const { fail(too_long()); }

    bool raw_line(std::string_view& line) {
        while (true) {
            const char* data = buffer_.data();
            if (const void* found = std::memchr(data + scanned_, '\n', end_ - scanned_)) {
                const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - data);
                line = std::string_view(data + begin_, at - begin_);
                begin_ = scanned_ = at + 1;
                return true;
            }
            scanned_ = end_;
            if (end_ - begin_ > kMaxLineLength) {
                ++line_number_;
                fail_too_long();
            }
            if (ended_) {
                if (begin_ == end_) return false;
                line = std::string_view(data + begin_, end_ - begin_);
                begin_ = scanned_ = end_;
                return true;
            }
            if (begin_ > 0) {
                std::memmove(buffer_.data(), data + begin_, end_ - begin_);
                end_ -= begin_;
                scanned_ = end_;
                begin_ = 0;
            }
            if (buffer_.size() - end_ < kBlock) buffer_.resize(std::min(2 * buffer_.size(), kMaxBuffer));
            in_.read(buffer_.data() + end_, static_cast<std::streamsize>(std::min(kBlock, buffer_.size() - end_)));
            const auto got = static_cast<std::size_t>(in_.gcount());
            end_ += got;
            if (got == 0) ended_ = true;
        }
    }

    std::istream& in_;
    std::string file_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0, scanned_ = 0, end_ = 0;  // the unread text is [begin_, end_)
    bool ended_ = false;
    int line_number_ = 0;
};

// What a header row says, or why it cannot be read.
[[noreturn]] void refuse(const std::string& what) { throw InputError(what); }

}  // namespace

namespace {

// "HH:MM", "HH:MM:SS" or "HH:MM:SS.fff…" as seconds and milliseconds of the day.
bool parse_time_of_day(std::string_view text, long long& seconds, int& milliseconds) {
    auto h = digits(text, 0, 2), m = digits(text, 3, 2);
    if (!h || !m || text[2] != ':' || *h > 23 || *m > 59) return false;
    int s = 0;
    milliseconds = 0;
    if (text.size() > 5) {
        auto sec = digits(text, 6, 2);
        if (text[5] != ':' || !sec || *sec > 59) return false;
        s = *sec;
        if (text.size() > 8) {
            if (text[8] != '.' || text.size() == 9) return false;
            for (std::size_t i = 9; i < text.size(); ++i) {
                if (text[i] < '0' || text[i] > '9') return false;
                if (i < 12) milliseconds = milliseconds * 10 + (text[i] - '0');
            }
            for (std::size_t i = text.size(); i < 12; ++i) milliseconds *= 10;
        }
    }
    seconds = *h * 3600LL + *m * 60LL + s;
    return true;
}

// "YYYY-MM-DD" as whole days since the OLE epoch.
std::optional<long long> parse_day(std::string_view text) {
    // Rows of a day share its text: the day before is read once, not again.
    thread_local std::string last_text;
    thread_local long long last_day = 0;
    if (text.size() == 10 && text == last_text) return last_day;
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    if (text.size() != 10 || !year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
    // A day past the month's end would roll over: refuse it rather than move the date.
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    if (*day > kDays[*month - 1] + (*month == 2 && leap)) return std::nullopt;
    last_text = text;
    last_day = ole_to_seconds(fields_to_date(*year, *month, *day)) / 86400;
    return last_day;
}

std::optional<double> date_of(long long day, long long seconds, int milliseconds) {
    return seconds_to_ole(day * 86400 + seconds, milliseconds);
}

std::string_view without_zone(std::string_view text) {
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<double> parse_date(std::string_view text) {
    text = without_zone(trim(text));
    auto day = parse_day(text.substr(0, 10));
    if (!day) return std::nullopt;
    long long seconds = 0;
    int milliseconds = 0;
    if (text.size() > 10) {
        if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
        if (!parse_time_of_day(text.substr(11), seconds, milliseconds)) return std::nullopt;
    }
    return date_of(*day, seconds, milliseconds);
}

std::optional<double> parse_date(std::string_view day_text, std::string_view time_text) {
    auto day = parse_day(trim(day_text));
    long long seconds = 0;
    int milliseconds = 0;
    if (!day || !parse_time_of_day(without_zone(trim(time_text)), seconds, milliseconds)) return std::nullopt;
    return date_of(*day, seconds, milliseconds);
}

char header_separator(std::string_view header) {
    return header.find(',') != std::string_view::npos    ? ','
           : header.find(';') != std::string_view::npos  ? ';'
           : header.find('\t') != std::string_view::npos ? '\t'
                                                          : ',';
}

std::vector<std::string_view> split_fields(std::string_view line, char separator) {
    std::vector<std::string_view> fields;
    const char* const end = line.data() + line.size();
    for (const char* start = line.data();; ++start) {
        const char* stop = std::find(start, end, separator);
        fields.push_back(clean_field(start, stop));
        if (stop == end) return fields;
        start = stop;
    }
}

RowReader::RowReader(std::string_view header) {
    separator_ = header_separator(header);
    index_.fill(-1);
    const std::vector<std::string_view> fields = split_fields(header, separator_);
    field_count_ = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto it = column_names().find(lower(fields[i]));
        if (it == column_names().end()) continue;  // other columns are left alone
        if (index_[it->second] >= 0) refuse("column " + quoted_field(fields[i]) + " appears twice");
        index_[it->second] = static_cast<int>(i);
    }
    // "time" is the date column when there is no "date"; beside one it holds the time of day.
    if (!has(kDate) && has(kTime)) std::swap(index_[kDate], index_[kTime]);
    if (!has(kDate)) refuse("no date column (date, time, datetime or timestamp)");

    const bool any_bar_column = has(kOpen) || has(kHigh) || has(kLow);
    if (any_bar_column) {
        bars_ = true;
        for (Column c : {kOpen, kHigh, kLow, kClose})
            if (!has(c)) refuse(std::string("no ") + column_title(c) + " column (bars need open, high, low and close)");
    } else if (!has(kClose) && !has(kPrice)) {
        refuse("no price column: bars need open, high, low and close; ticks need close or price");
    } else if (!has(kClose)) {
        index_[kClose] = index_[kPrice];
    }
    // A price column read as the close is taken as the close, the column before it.
    column_of_field_.assign(field_count_, -1);
    for (int c = 0; c < kColumns; ++c) {
        if (!has(c)) continue;
        signed char& column = column_of_field_[static_cast<std::size_t>(index_[static_cast<std::size_t>(c)])];
        if (column < 0) column = static_cast<signed char>(c);
    }
}

bool RowReader::has_volume() const { return has(kVolume); }

Bar RowReader::read(std::string_view line, int& decimals) const {
    // One pass over the line: the fields of the known columns are kept, the others only counted.
    std::array<std::string_view, kColumns> known;
    std::size_t count = 0;
    const char* const end = line.data() + line.size();
    for (const char* start = line.data();; ++start, ++count) {
        const char* stop = static_cast<const char*>(std::memchr(start, separator_, static_cast<std::size_t>(end - start)));
        if (!stop) stop = end;
        if (count < field_count_ && column_of_field_[count] >= 0)
            known[static_cast<std::size_t>(column_of_field_[count])] = clean_field(start, stop);
        if (stop == end) break;
        start = stop;
    }
    if (++count != field_count_)
        refuse(std::to_string(count) + " fields where the header has " + std::to_string(field_count_));
    auto field = [&](int c) { return known[static_cast<std::size_t>(c)]; };
    auto number = [&](Column c, int* written = nullptr) {
        double value = 0;
        switch (parse_number(field(c), value, written)) {
            case Number::Ok: return value;
            case Number::NotANumber:
                refuse(std::string(column_title(c)) + " is not a number: " + quoted_field(field(c)));
            case Number::TooLarge:
                refuse(std::string(column_title(c)) + " " + quoted_field(field(c)) + " is larger in magnitude than " +
                       format_round_trip(kMaxMagnitude));
        }
        return value;
    };
    auto price = [&](Column c) {
        int written = 0;
        const double value = number(c, &written);
        decimals = std::max(decimals, written);
        return value;
    };

    auto date = has(kTime) ? parse_date(field(kDate), field(kTime)) : parse_date(field(kDate));
    if (!date) {
        const std::string text =
            has(kTime) ? std::string(field(kDate)) + " " + std::string(field(kTime)) : std::string(field(kDate));
        refuse("not a date: " + quoted_field(text) + " (expected e.g. 2024-03-01 or 2024-03-01T13:05:00)");
    }

    Bar bar;
    bar.date = *date;
    bar.close = price(kClose);
    if (bars_) {
        bar.open = price(kOpen);
        bar.high = price(kHigh);
        bar.low = price(kLow);
        if (bar.high < bar.low)
            refuse("high " + format_round_trip(bar.high) + " is below low " + format_round_trip(bar.low));
    } else {
        bar.open = bar.high = bar.low = bar.close;
    }
    if (has(kVolume) && (bars_ || tick_volume_)) bar.volume = number(kVolume);
    return bar;
}

std::string infer_bar_size(const PriceData& data) {
    // Codes from the longest; a month counts from 28 days so that every month fits.
    static constexpr std::pair<const char*, long long> kCodes[] = {
        {"M1", 28 * 86400LL}, {"W1", 7 * 86400LL}, {"D1", 86400}, {"H8", 8 * 3600}, {"H6", 6 * 3600},
        {"H4", 4 * 3600},     {"H3", 3 * 3600},    {"H2", 7200},  {"H1", 3600},     {"m30", 1800},
        {"m15", 900},         {"m5", 300},         {"m1", 60},
    };
    if (data.size() < 2) return data.kind() == SourceKind::Bar ? "D1" : "t1";
    std::map<long long, int> steps;
    // Bars mostly come one step apart: count runs of the same step with one lookup.
    long long before = ole_to_seconds(data.date(0)), step = 0;
    int run = 0;
    for (int p = 1; p < data.size(); ++p) {
        const long long now = ole_to_seconds(data.date(p));
        if (now - before != step) {
            if (run) steps[step] += run;
            step = now - before;
            run = 0;
        }
        ++run;
        before = now;
    }
    steps[step] += run;
    // The most common step: bars of one size are mostly one step apart, gaps
    // for nights and weekends aside. Of equally common steps, the shortest.
    auto most = std::max_element(steps.begin(), steps.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [code, seconds] : kCodes)
        if (most->first >= seconds) return code;
    return "t1";
}

double pip_size_for(int precision) {
    int decimals = (precision == 3 || precision == 5) ? precision - 1 : precision;
    return std::pow(10.0, -decimals);
}

SourceInfo source_info(const SourceOptions& options, SourceInfo info) {
    if (options.name) info.name = *options.name;
    if (options.instrument) info.instrument = *options.instrument;
    if (options.bar_size) info.bar_size = *options.bar_size;
    if (options.precision) info.precision = *options.precision;
    if (options.pip_size) info.pip_size = *options.pip_size;
    else if (options.precision) info.pip_size = pip_size_for(*options.precision);
    return info;
}

namespace {

std::shared_ptr<PriceData> make_data(SourceKind kind, const SourceInfo& info, bool has_volume,
                                     const std::vector<Bar>& rows) {
    auto data = kind == SourceKind::Bar ? PriceData::bars(info, has_volume) : PriceData::ticks(info);
    for (const Bar& bar : rows) data->append(bar);
    return data;
}

}  // namespace

// The most periods room is made for ahead: a short first row must not ask for
// gigabytes; past it the series grow as they go.
constexpr std::uintmax_t kMaxReserve = 1 << 24;

namespace {

// Whole lines parsed apart from the others: what the rows read as, with the
// line of each counted from the block's first line, up to the first line that
// cannot be read.
struct Block {
    std::string text;
    std::vector<Bar> bars;
    std::vector<int> lines;  // of each bar, from 0
    int line_count = 0;
    int decimals = 0;
    int error_line = -1;  // the line that could not be read, from 0; -1 for none
    std::string error;
    std::exception_ptr failure;  // anything else that went wrong

    void parse(const RowReader& rows) {
        const char* at = text.data();
        const char* const end = at + text.size();
        bars.reserve(text.size() / 32);
        lines.reserve(text.size() / 32);
        for (; at != end; ++line_count) {
            const char* stop = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            if (!stop) stop = end;
            const std::string_view line(at, static_cast<std::size_t>(stop - at));
            at = stop == end ? end : stop + 1;
            if (line.size() > kMaxLineLength) {
                error_line = line_count;
                error = too_long();
                return;
            }
            if (trim(line).empty()) continue;
            try {
                bars.push_back(rows.read(line, decimals));
                lines.push_back(line_count);
            } catch (const InputError& e) {
                error_line = line_count;
                error = e.what();
                return;
            } catch (...) {
                failure = std::current_exception();
                return;
            }
        }
    }
};

// Blocks parsed on worker threads and taken back in the order given; a few
// in flight at most, so that memory stays a few blocks whatever the file.
class BlockParser {
public:
    BlockParser(const RowReader& rows, unsigned threads) : rows_(rows), threads_(threads) {}
    ~BlockParser() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& w : workers_) w.join();
    }
    BlockParser(const BlockParser&) = delete;
    BlockParser& operator=(const BlockParser&) = delete;

    // Whether another block may be given before the oldest is taken.
    bool has_room() const { return blocks_.size() < 2 * std::max(threads_, 1u); }

    void give(std::unique_ptr<Block> block) {
        if (threads_ <= 1) {
            block->parse(rows_);
            blocks_.push_back({std::move(block), true});
            return;
        }
        if (workers_.empty())
            for (unsigned t = 0; t < threads_; ++t) workers_.emplace_back([this] { work(); });
        {
            std::lock_guard lock(mutex_);
            blocks_.push_back({std::move(block), false});
        }
        changed_.notify_one();
    }

    // The oldest block given, once parsed; null when none is left.
    std::unique_ptr<Block> take() {
        if (blocks_.empty()) return nullptr;
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return blocks_.front().parsed; });
        std::unique_ptr<Block> block = std::move(blocks_.front().block);
        blocks_.pop_front();
        return block;
    }

private:
    struct Entry {
        std::unique_ptr<Block> block;
        bool parsed = false;
        bool started = false;
    };

    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            auto next = std::find_if(blocks_.begin(), blocks_.end(), [](const Entry& e) { return !e.started; });
            if (next == blocks_.end()) {
                if (stopping_) return;
                changed_.wait(lock);
                continue;
            }
            // Entries stay in place while others are added; none is taken before it is parsed.
            Entry& entry = *next;
            entry.started = true;
            lock.unlock();
            entry.block->parse(rows_);
            lock.lock();
            entry.parsed = true;
            done_.notify_all();
        }
    }

    const RowReader& rows_;
    const unsigned threads_;
    std::deque<Entry> blocks_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable changed_, done_;
    bool stopping_ = false;
};

// The text of a block: enough lines to make a thread's work worth handing over.
constexpr std::size_t kBlockText = 1 << 18;

}  // namespace

std::shared_ptr<PriceData> read_csv(std::istream& in, const std::string& file_name, const SourceOptions& options,
                                    std::uintmax_t expected_bytes, unsigned threads) {
    Reader reader(in, file_name);
    std::string_view line;
    if (!reader.next_line(line)) reader.fail_file("empty file: a header row and data rows are needed");
    const RowReader rows = [&] {
        try {
            return RowReader(line);
        } catch (const InputError& e) {
            reader.fail(e.what());
        }
    }();

    // Rows go straight into the price store; its series are named after the source.
    SourceInfo info;
    info.name = options.name.value_or(std::filesystem::path(file_name).stem().string());
    info.instrument = info.name;
    auto data = rows.bars() ? PriceData::bars(info, rows.has_volume()) : PriceData::ticks(info);

    int decimals = 0;
    int previous_line = 0;
    double previous_date = 0;
    // A block's rows in the order of the file: what could not be read fails
    // at its line, after the rows before it were checked.
    int first_line = reader.line_number() + 1;  // of the next block to store
    auto store = [&](const Block& block) {
        if (previous_line == 0 && expected_bytes > 0 && !block.bars.empty()) {
            // The first row's length with its line end; a last row has none.
            const std::size_t line_end = block.text.find('\n');
            const std::size_t first_row = line_end == std::string::npos ? block.text.size() : line_end + 1;
            data->reserve(static_cast<int>(std::min<std::uintmax_t>(expected_bytes / first_row + 1, kMaxReserve)));
        }
        for (std::size_t i = 0; i < block.bars.size(); ++i) {
            const Bar& bar = block.bars[i];
            const int line = first_line + block.lines[i];
            if (previous_line > 0 && !(bar.date > previous_date))
                reader.fail_at(line, "date " + format_date(bar.date) + " is not later than the date on line " +
                                         std::to_string(previous_line));
            data->append(bar);
            previous_line = line;
            previous_date = bar.date;
        }
        if (block.failure) std::rethrow_exception(block.failure);
        if (block.error_line >= 0) reader.fail_at(first_line + block.error_line, block.error);
        decimals = std::max(decimals, block.decimals);
        first_line += block.line_count;
    };

    // The rest of the text in blocks of whole lines; what follows a block's
    // last line end starts the next one.
    // A file of one block is parsed where it is read: threads would only cost their start.
    BlockParser parser(rows, expected_bytes > 0 && expected_bytes <= kBlockText ? 1 : threads);
    auto block = std::make_unique<Block>();
    reader.take_unread(block->text);
    auto drain = [&] {
        while (auto done = parser.take()) store(*done);
    };
    bool more = true;
    while (more) {
        more = reader.read_more(block->text, kBlockText);
        const std::size_t last_end = block->text.rfind('\n');
        if (more && last_end == std::string::npos) {
            // No line ends within the limit: refused once the lines before it are stored.
            if (block->text.size() <= kMaxLineLength) continue;
            drain();
            reader.fail_at(first_line, too_long());
        }
        if (more && block->text.size() < kBlockText) continue;
        auto next = std::make_unique<Block>();
        if (more) {
            next->text.assign(block->text, last_end + 1);
            block->text.resize(last_end + 1);
        }
        if (!parser.has_room()) store(*parser.take());
        parser.give(std::move(block));
        block = std::move(next);
    }
    drain();
    if (data->size() == 0) reader.fail_file("no data rows after the header");

    info.precision = std::min(decimals, 10);
    info.pip_size = pip_size_for(info.precision);
    data->info() = source_info(options, info);
    if (!options.bar_size) data->info().bar_size = infer_bar_size(*data);
    return data;
}

std::shared_ptr<PriceData> load_csv(const std::string& path, const SourceOptions& options, unsigned threads) {
    if (path.empty()) throw InputError("--data: the file name is empty");
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) throw InputError(path + ": is a directory, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError(path + ": cannot open the file");
    // A pipe has no size to go by; its rows make room as they come.
    std::uintmax_t size = std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
    return read_csv(in, path, options, error ? 0 : size, threads);
}

std::shared_ptr<PriceData> with_options(const PriceData& data, const SourceOptions& options) {
    std::vector<Bar> rows;
    for (int p = 0; p < data.size(); ++p)
        rows.push_back(Bar{data.date(p), data.open()[p], data.high()[p], data.low()[p], data.close()[p],
                           data.has_volume() ? data.volume()[p] : 0});
    return make_data(data.kind(), source_info(options, data.info()), data.has_volume(), rows);
}

}  // namespace barwise
