/*
 * Turns a CSV stream into price data, as bars or as ticks, and refuses input it cannot read
 * exactly. The header is mapped once to column positions, and each data row is then split, parsed
 * and checked against that layout before being kept. Nothing is built until the last row has
 * passed, because precision and bar size come from the whole file. Text parsers answer with an
 * empty optional, which the row loop turns into an InputError naming the file and line. Options
 * given by the caller win over what is inferred.
 */
#include "cli/csv.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "framework/dates.h"
#include "framework/format.h"

namespace barwise::cli {

namespace {

// Also drops the carriage return that getline leaves on files with CRLF line ends. The cast
// matters: isspace is undefined for negative char values, which bytes above 127 can be.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// Fields between separators, trimmed, with surrounding double quotes removed.
std::vector<std::string_view> split_fields(std::string_view line, char separator) {
    // These are views into the caller's line, so they hold only until that line is changed or read
    // over.
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        std::size_t end = line.find(separator, start);
        std::string_view field = trim(line.substr(start, end == std::string_view::npos ? end : end - start));
        // The size check leaves a lone quote as it stands. Blanks inside the quotes are kept,
        // since trimming came first.
        if (field.size() >= 2 && field.front() == '"' && field.back() == '"') field = field.substr(1, field.size() - 2);
        fields.push_back(field);
        // The last field ends here, so a trailing separator yields one more, empty field: "a,b,"
        // gives three.
        if (end == std::string_view::npos) return fields;
        start = end + 1;
    }
}

std::optional<double> parse_number(std::string_view text) {
    // from_chars takes a minus sign but no plus, so the plus is dropped by hand. It also reads a
    // decimal point whatever the locale.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "1.2x" fails. from_chars accepts "inf" and "nan", hence
    // the finite check.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Decimals as written ("1.10250" has 5); none for exponent forms.
int decimals_of(std::string_view text) {
    if (text.find_first_of("eE") != std::string_view::npos) return 0;
    auto dot = text.find('.');
    return dot == std::string_view::npos ? 0 : static_cast<int>(text.size() - dot - 1);
}

// Reads exactly `count` digits at `pos` as a number.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
    // Text that is too short gives no value, so callers may ask for positions beyond the end.
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The values index Layout::index and the titles in column_title, so the order here and there must
// agree; kColumns is the count and stays last.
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

// Hands out the non-blank lines of a stream and keeps the line number for error messages. It holds
// a reference, so the stream must outlive it.
class Reader {
public:
    Reader(std::istream& in, std::string file_name) : in_(in), file_(std::move(file_name)) {}

    // Reports the line read last, so it must be called before the next one is fetched.
    [[noreturn]] void fail(const std::string& what) const {
        throw InputError(file_ + ":" + std::to_string(line_number_) + ": " + what);
    }
    [[noreturn]] void fail_file(const std::string& what) const { throw InputError(file_ + ": " + what); }

    bool next_line(std::string& line) {
        while (std::getline(in_, line)) {
            // Blank lines are skipped but still counted, so that messages give the line number an
            // editor shows.
            ++line_number_;
            // A UTF-8 byte order mark would otherwise stick to the first header name, and that
            // column would go unrecognised.
            if (line_number_ == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
            if (!trim(line).empty()) return true;
        }
        return false;
    }
    int line_number() const { return line_number_; }

private:
    std::istream& in_;
    std::string file_;
    int line_number_ = 0;
};

// Where each known column sits in a row; an index of -1 means absent, so has() must be asked
// before an optional column's index is used.
struct Layout {
    char separator = ',';
    std::size_t fields = 0;
    std::array<int, kColumns> index{};
    bool bars = false;
    bool has(Column c) const { return index[c] >= 0; }
};

Layout read_header(Reader& reader, const std::string& header) {
    Layout layout;
    // The first of comma, semicolon and tab found anywhere in the header decides for the whole
    // file. "date;close" splits on semicolons; a header of a single column falls back to the
    // comma.
    layout.separator = header.find(',') != std::string::npos   ? ','
                       : header.find(';') != std::string::npos ? ';'
                       : header.find('\t') != std::string::npos ? '\t'
                                                                 : ',';
    // Zero is a valid position, so absence has to be marked with -1 before the columns are looked
    // up.
    layout.index.fill(-1);
    auto fields = split_fields(header, layout.separator);
    layout.fields = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto it = column_names().find(lower(fields[i]));
        if (it == column_names().end()) continue;  // other columns are left alone
        // Aliases count as the same column: "date" beside "timestamp" is refused, since both map
        // to kDate.
        if (layout.index[it->second] >= 0) reader.fail("column \"" + std::string(fields[i]) + "\" appears twice");
        layout.index[it->second] = static_cast<int>(i);
    }
    // "time" is the date column when there is no "date"; beside one it holds the time of day.
    if (!layout.has(kDate) && layout.has(kTime)) std::swap(layout.index[kDate], layout.index[kTime]);
    if (!layout.has(kDate)) reader.fail("no date column (date, time, datetime or timestamp)");

    // Close and volume do not count here: "date,close,volume" is read as ticks, while a single
    // open, high or low column makes the file bars and all four prices compulsory.
    const bool any_bar_column = layout.has(kOpen) || layout.has(kHigh) || layout.has(kLow);
    if (any_bar_column) {
        layout.bars = true;
        for (Column c : {kOpen, kHigh, kLow, kClose})
            if (!layout.has(c))
                reader.fail(std::string("no ") + column_title(c) +
                            " column (bars need open, high, low and close)");
    } else if (!layout.has(kClose) && !layout.has(kPrice)) {
        reader.fail("no price column: bars need open, high, low and close; ticks need close or price");
    } else if (!layout.has(kClose)) {
        // From here on the row loop reads kClose alone. When a tick file has both close and price,
        // close is used.
        layout.index[kClose] = layout.index[kPrice];
    }
    return layout;
}

}  // namespace

// Takes YYYY-MM-DD, optionally followed by T or a blank and HH:MM, then :SS, then a fraction. A
// final Z is dropped without shifting the time, and other zone suffixes are refused.
std::optional<double> parse_date(std::string_view text) {
    text = trim(text);
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
    auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    // The day's digits reach position 9, so testing them first guarantees that positions 4 and 7
    // exist.
    if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
    int hour = 0, minute = 0, second = 0;
    double fraction = 0;
    if (text.size() > 10) {
        if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
        auto h = digits(text, 11, 2), m = digits(text, 14, 2);
        if (!h || !m || text.size() < 16 || text[13] != ':') return std::nullopt;
        hour = *h, minute = *m;
        std::size_t pos = 16;
        if (text.size() > pos) {
            auto s = digits(text, pos + 1, 2);
            if (text[pos] != ':' || !s) return std::nullopt;
            second = *s;
            pos += 3;
            if (text.size() > pos) {
                if (text[pos] != '.' || text.size() == pos + 1) return std::nullopt;
                auto f = parse_number(text.substr(pos));
                // parse_number alone would let an exponent through, as in ".5e1"; requiring digits
                // up to the end rules that out.
                if (!f || !digits(text, pos + 1, text.size() - pos - 1)) return std::nullopt;
                fraction = *f;
            }
        }
    }
    if (*month < 1 || *month > 12 || *day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    DateFields fields{*year, *month, *day, hour, minute, second};
    double ole = fields_to_date(fields);
    // A day past the month's end rolls over: refuse it rather than move the date.
    DateFields back = date_to_fields(ole);
    if (back.year != *year || back.month != *month || back.day != *day) return std::nullopt;
    // Dates count in days, so half a second adds 0.5 / 86400.
    return ole + fraction / 86400.0;
}

std::string infer_bar_size(const PriceData& data) {
    // Codes from the longest; a month counts from 28 days so that every month fits.
    static constexpr std::pair<const char*, long long> kCodes[] = {
        {"M1", 28 * 86400LL}, {"W1", 7 * 86400LL}, {"D1", 86400}, {"H8", 8 * 3600}, {"H6", 6 * 3600},
        {"H4", 4 * 3600},     {"H3", 3 * 3600},    {"H2", 7200},  {"H1", 3600},     {"m30", 1800},
        {"m15", 900},         {"m5", 300},         {"m1", 60},
    };
    // One row has no step to measure, so a default stands in for it.
    if (data.size() < 2) return data.kind() == SourceKind::Bar ? "D1" : "t1";
    std::map<long long, int> steps;
    // The map sorts by step and max_element returns the first of equal counts, which is what makes
    // the shortest step win a tie.
    for (int p = 1; p < data.size(); ++p) ++steps[ole_to_seconds(data.date(p)) - ole_to_seconds(data.date(p - 1))];
    // The most common step: bars of one size are mostly one step apart, gaps
    // for nights and weekends aside. Of equally common steps, the shortest.
    auto most = std::max_element(steps.begin(), steps.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    // Takes the longest code that fits into the step: 5400 seconds is below H2's 7200 and gives
    // H1. A step under 60 seconds falls through to t1.
    for (const auto& [code, seconds] : kCodes)
        if (most->first >= seconds) return code;
    return "t1";
}

double pip_size_for(int precision) {
    // With 3 or 5 decimals the last digit is a tenth of a pip: precision 5 gives 0.0001 and 3
    // gives 0.01, the same as 2.
    int decimals = (precision == 3 || precision == 5) ? precision - 1 : precision;
    return std::pow(10.0, -decimals);
}

namespace {

// Lays the given options over the info passed in; fields without an option keep their value.
SourceInfo info_from(const SourceOptions& options, SourceInfo info) {
    if (options.name) info.name = *options.name;
    if (options.instrument) info.instrument = *options.instrument;
    if (options.bar_size) info.bar_size = *options.bar_size;
    if (options.precision) info.precision = *options.precision;
    // An explicit pip size wins. Otherwise a given precision brings its own pip size, so that the
    // two do not drift apart.
    if (options.pip_size) info.pip_size = *options.pip_size;
    else if (options.precision) info.pip_size = pip_size_for(*options.precision);
    return info;
}

// Rows must already be in date order. Ticks take no volume flag, so has_volume matters for bars
// only.
std::shared_ptr<PriceData> make_data(SourceKind kind, const SourceInfo& info, bool has_volume,
                                     const std::vector<Bar>& rows) {
    auto data = kind == SourceKind::Bar ? PriceData::bars(info, has_volume) : PriceData::ticks(info);
    for (const Bar& bar : rows) data->append(bar);
    return data;
}

}  // namespace

// Throws InputError at the first bad row, so a caller gets the complete series or nothing.
std::shared_ptr<PriceData> read_csv(std::istream& in, const std::string& file_name, const SourceOptions& options) {
    Reader reader(in, file_name);
    std::string line;
    if (!reader.next_line(line)) reader.fail_file("empty file: a header row and data rows are needed");
    const Layout layout = read_header(reader, line);

    std::vector<Bar> rows;
    // Runs parallel to rows. Blank lines mean a row's index does not give its line, which the date
    // order message needs.
    std::vector<int> row_lines;
    int decimals = 0;
    while (reader.next_line(line)) {
        auto fields = split_fields(line, layout.separator);
        // The count must match exactly, which also keeps the column lookups below inside the
        // vector.
        if (fields.size() != layout.fields)
            reader.fail(std::to_string(fields.size()) + " fields where the header has " +
                        std::to_string(layout.fields));
        auto number = [&](Column c) {
            std::string_view text = fields[static_cast<std::size_t>(layout.index[c])];
            auto value = parse_number(text);
            if (!value) reader.fail(std::string(column_title(c)) + " is not a number: \"" + std::string(text) + "\"");
            return *value;
        };
        auto price = [&](Column c) {
            // The precision is the most decimals seen in any price: 1.1 and 1.1025 together give
            // 4. Volume goes through number() and leaves it alone.
            decimals = std::max(decimals, decimals_of(fields[static_cast<std::size_t>(layout.index[c])]));
            return number(c);
        };

        std::string date_text(fields[static_cast<std::size_t>(layout.index[kDate])]);
        // With separate columns the two are joined by a blank, so "2024-03-01" and "13:05" parse
        // as one date and time.
        if (layout.has(kTime)) {
            date_text += ' ';
            date_text += fields[static_cast<std::size_t>(layout.index[kTime])];
        }
        auto date = parse_date(date_text);
        if (!date) reader.fail("not a date: \"" + date_text + "\" (expected e.g. 2024-03-01 or 2024-03-01T13:05:00)");
        // Dates must strictly increase, so a repeated date is refused as well.
        if (!rows.empty() && !(*date > rows.back().date))
            reader.fail("date " + format_date(*date) + " is not later than the date on line " +
                        std::to_string(row_lines.back()));

        Bar bar;
        bar.date = *date;
        bar.close = price(kClose);
        if (layout.bars) {
            bar.open = price(kOpen);
            bar.high = price(kHigh);
            bar.low = price(kLow);
            if (bar.high < bar.low)
                reader.fail("high " + format_round_trip(bar.high) + " is below low " + format_round_trip(bar.low));
            if (layout.has(kVolume)) bar.volume = number(kVolume);
        } else {
            // A tick has one price, copied to all four fields so that it fits the same row type as
            // a bar.
            bar.open = bar.high = bar.low = bar.close;
        }
        rows.push_back(bar);
        row_lines.push_back(reader.line_number());
    }
    if (rows.empty()) reader.fail_file("no data rows after the header");

    SourceInfo info;
    info.name = options.name.value_or(std::filesystem::path(file_name).stem().string());
    // Follows the name, including one given by option, unless the instrument is given itself.
    info.instrument = info.name;
    info.precision = std::min(decimals, 10);
    info.pip_size = pip_size_for(info.precision);
    const SourceKind kind = layout.bars ? SourceKind::Bar : SourceKind::Tick;
    auto data = make_data(kind, info_from(options, info), layout.has(kVolume), rows);
    // Has to come after the data is built, as the size is inferred from its dates.
    if (!options.bar_size) data->info().bar_size = infer_bar_size(*data);
    return data;
}

std::shared_ptr<PriceData> load_csv(const std::string& path, const SourceOptions& options) {
    std::ifstream in(path);
    if (!in) throw InputError(path + ": cannot open the file");
    return read_csv(in, path, options);
}

// Builds a new series and leaves the source untouched. The bar size is carried over unless an
// option replaces it; it is not inferred again.
std::shared_ptr<PriceData> with_options(const PriceData& data, const SourceOptions& options) {
    std::vector<Bar> rows;
    for (int p = 0; p < data.size(); ++p)
        rows.push_back(Bar{data.date(p), data.open()[p], data.high()[p], data.low()[p], data.close()[p],
                           data.has_volume() ? data.volume()[p] : 0});
    return make_data(data.kind(), info_from(options, data.info()), data.has_volume(), rows);
}

}  // namespace barwise::cli
