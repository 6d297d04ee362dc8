/*
 * Turns the results of hosted indicators into text: CSV tables, JSON documents and single JSON or
 * CSV rows, plus the helpers that hide secrets, escape text and write dates. The writers put their
 * fields into a buffering `Out`, which passes full blocks to the stream and the remainder when it
 * is destroyed, so its scope decides when the output is complete. Row counts come from the longest
 * output, which may run past the price data, and dates for those later periods are extrapolated
 * from the bar size. Large CSV output is formatted in chunks by worker threads while the calling
 * thread writes the chunks in order. User-visible text is concealed first and escaped or quoted
 * afterwards, so that a secret is matched in its raw form.
 */
#include "cli/output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <ostream>
#include <string>

#include "cli/shortest.h"
#include "framework/dates.h"
#include "framework/format.h"

namespace barwise::cli {

// Replaces secrets one after another, each search running over the result of the earlier ones. The
// search resumes three characters on, just behind the inserted "***", so a secret made of
// asterisks does not match its own replacement again.
std::string Concealer::operator()(std::string_view text) const {
    std::string out(text);
    for (const std::string& secret : secrets_)
        for (auto at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3))
            out.replace(at, secret.size(), "***");
    return out;
}

// Keeps a text on one line by writing control bytes as escapes. Bytes from 0x80 up pass through,
// so UTF-8 sequences stay whole. A backslash is not escaped itself, so the result can't be turned
// back into the input without ambiguity.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would fail the `>= 0x20` test;
        // the cast keeps them on the pass-through branch.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte != 0x7f) {
            out += ch;
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else {
            // The escape takes four characters and a terminator, as in "\x1b", so eight bytes are
            // enough.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        }
    }
    return out;
}

// Copies well-formed UTF-8 and puts U+FFFD in place of what is malformed. For the bytes E2 82 41,
// E2 announces three bytes, 82 is accepted and 41 is not a continuation: the first two bytes
// become one replacement, and 41 is then read afresh as "A".
std::string valid_utf8(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The length of the sequence and the range its second byte must lie in
        // (which excludes overlong forms, surrogates and code points past U+10FFFF).
        std::size_t length = 1;
        // The ordinary range of a continuation byte; just the leads E0, ED, F0 and F4 narrow one
        // end of it for the second byte.
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead == 0xE0) length = 3, low = 0xA0;
        else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
        else if (lead == 0xED) length = 3, high = 0x9F;
        else if (lead >= 0xEE && lead <= 0xEF) length = 3;
        else if (lead == 0xF0) length = 4, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
        else if (lead == 0xF4) length = 4, high = 0x8F;
        else length = 0;
        // Counts the bytes accepted so far, the lead included. Zero marks a byte that can't start
        // a sequence and keeps the loop below from running.
        std::size_t good = length == 0 ? 0 : 1;
        while (good > 0 && good < length && i + good < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + good]);
            // `low` and `high` hold for the second byte alone; the third and fourth may be
            // anything from 0x80 to 0xBF.
            if (next < (good == 1 ? low : 0x80) || next > (good == 1 ? high : 0xBF)) break;
            ++good;
        }
        // `good` falls short of `length` both at a wrong byte and where the text ends inside a
        // sequence.
        if (length > 0 && good == length) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // A bad lead byte, or a sequence cut short: one replacement for what was read of it.
            out.append(kReplacement);
            // A bad lead has `good` at 0, so the step is at least one byte; without that the loop
            // would never move on. The byte that broke a sequence is not skipped, since it may
            // start a valid one.
            i += std::max<std::size_t>(good, 1);
        }
    }
    return out;
}

namespace {

// Division rounded down rather than toward zero, which dates before the epoch need: -1 over 1000
// gives 0 with remainder -1 in C++, and the correction makes it -1. The remainder taken from it is
// then never negative for a positive divisor.
long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The two digits of 0 to 99, from a table of them.
void two_digits(char* at, int v) {
    // Pair `v` starts at offset 2 * v, so `v` must lie in 0 to 99; nothing here checks it.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    // Writes exactly two characters and no terminator; the caller keeps track of the position.
    std::memcpy(at, kPairs + 2 * v, 2);
}

// std::llround without a call into the library for every row: below 2^52 the
// fraction x - trunc(x) is exact, and a half rounds away from zero.
long long round_to_nearest(double x) {
    // The negated comparison also sends NaN to the library, since any comparison with NaN is
    // false; the cast below is then reached only by values that fit.
    if (!(std::fabs(x) < 0x1p52)) return std::llround(x);
    const auto whole = static_cast<long long>(x);
    const double fraction = x - static_cast<double>(whole);
    // The comparisons add or subtract one: 2.5 splits into 2 and 0.5 and gives 3, while -2.5
    // splits into -2 and -0.5 and gives -3.
    return whole + (fraction >= 0.5) - (fraction <= -0.5);
}

// ".fff" with trailing zeros dropped; nothing for a whole second.
char* write_fraction(char* at, int fraction) {
    // Expects 0 to 999 milliseconds and returns the new end, so the calls can be chained.
    if (fraction == 0) return at;
    *at++ = '.';
    const int digits[] = {fraction / 100, fraction / 10 % 10, fraction % 10};
    // The number of digits left once trailing zeros go: 500 gives ".5", 250 gives ".25" and 125
    // gives ".125". Leading zeros stay, so 50 gives ".05".
    const int shown = fraction % 100 == 0 ? 1 : fraction % 10 == 0 ? 2 : 3;
    for (int i = 0; i < shown; ++i) *at++ = static_cast<char>('0' + digits[i]);
    return at;
}

// The text of the last day written ("YYYY-MM-DD"), which the rows of one day share.
struct DayText {
    // The lowest value stands for "no day yet"; a day number derived from a count of milliseconds
    // can't get that low, so the first date is always worked out.
    long long day = std::numeric_limits<long long>::min();
    // Exactly ten characters without a terminator, so it must be copied by length.
    char text[10];
};

// What date_text gives, written at `at` (room for 40 characters); the end.
char* write_date(char* at, double ole, DayText& last) {
    // Milliseconds since the OLE epoch: a date read with a fraction keeps it
    // to the millisecond, and a whole second stays whole.
    const long long ms = round_to_nearest(ole * 86'400'000.0);
    // Rounding down keeps the fraction within 0 to 999 and the time of day within 0 to 86399, also
    // before the epoch: -500 ms becomes second -1 with a fraction of 500, not second 0 with -500.
    const long long seconds = floor_div(ms, 1000);
    const int fraction = static_cast<int>(ms - seconds * 1000);
    const long long day = floor_div(seconds, 86400);
    const int rest = static_cast<int>(seconds - day * 86400);
    // The calendar arithmetic runs only when the day changes; further rows of the same day copy
    // the stored text and write just the time.
    if (day != last.day) {
        // Civil date from a day count (days from 0000-03-01 in 400-year eras); OLE day 0 is 1899-12-30.
        const long long z = day - 25569 + 719468;
        const long long era = floor_div(z, 146097);
        const long long doe = z - era * 146097;
        const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        // Months are counted from March, so a leap day comes last in the counted year and doesn't
        // shift the months before it.
        const long long mp = (5 * doy + 2) / 153;
        const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
        const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
        // January and February belong to the counted year that began the March before, hence one
        // more for the calendar year.
        const long long y = yoe + era * 400 + (m <= 2);
        // Leaves before `last` is touched, so its day and text still belong together for the next
        // call.
        if (y < 0 || y > 9999) {
            // Past the four digits: as the framework writes such a date.
            const std::string text = format_date(seconds_to_ole(seconds));
            at = std::copy(text.begin(), text.end(), at);
            // The framework is given whole seconds, so the milliseconds are added here.
            return write_fraction(at, fraction);
        }
        two_digits(last.text, static_cast<int>(y / 100));
        two_digits(last.text + 2, static_cast<int>(y % 100));
        last.text[4] = '-';
        two_digits(last.text + 5, m);
        last.text[7] = '-';
        two_digits(last.text + 8, d);
        // Set once the text is complete, so a matching day always means a usable text.
        last.day = day;
    }
    // From here `at` is the end of the date, and the time fills nine fixed places after it: a
    // space and "HH:MM:SS". An OLE date of 1.5 has `rest` at 43200 and ends as "1899-12-31
    // 12:00:00".
    at = std::copy(last.text, last.text + 10, at);
    at[0] = ' ';
    two_digits(at + 1, rest / 3600);
    at[3] = ':';
    two_digits(at + 4, rest / 60 % 60);
    at[6] = ':';
    two_digits(at + 7, rest % 60);
    return write_fraction(at + 9, fraction);
}

// For a single date, where there is no earlier row to share the day with; the empty cache forces
// the full calculation.
char* write_date(char* at, double ole) {
    DayText none;
    return write_date(at, ole, none);
}

// Text gathered in a buffer: handed to a stream a block at a time (a million
// rows cost no stream call per field, and the output is never held whole), or
// kept whole in a text of the caller's, whose room is used again.
class Out {
public:
    // The string is sized to the whole block at once and written into by position; `used_`, not
    // the string's size, says how much of it is real text.
    explicit Out(std::ostream& stream) : stream_(&stream), text_(&own_) { own_.resize(kBlock); }
    // Takes over the full capacity of the caller's text, so a recycled one needs no new allocation
    // up to that size. The old content is overwritten, and the text has its right length only
    // after this object is destroyed.
    explicit Out(std::string& text) : text_(&text) {
        text.resize(std::max(text.capacity(), kBlock));
    }
    // Completes the output: the remainder goes to the stream, or the caller's text is cut back to
    // what was written. Anything that uses the stream or the text next has to wait for this.
    ~Out() {
        if (stream_) flush();
        else text_->resize(used_);
    }
    // `text_` may point at this object's own `own_`, so a member-wise copy would write into the
    // buffer of the other object.
    Out(const Out&) = delete;
    Out& operator=(const Out&) = delete;

    Out& operator<<(std::string_view text) {
        // A text larger than the block could not fit even after a flush, so it goes straight to
        // the stream; the flush before it keeps the order of the output.
        if (stream_ && text.size() > kBlock) {
            flush();
            stream_->write(text.data(), static_cast<std::streamsize>(text.size()));
            return *this;
        }
        used_ = static_cast<std::size_t>(std::copy(text.begin(), text.end(), room(text.size())) - text_->data());
        return *this;
    }
    // Needed beside the overload for std::string: a literal converts equally well to that and to a
    // string_view, and the call would be ambiguous.
    Out& operator<<(const char* text) { return *this << std::string_view(text); }
    Out& operator<<(const std::string& text) { return *this << std::string_view(text); }
    Out& operator<<(char ch) {
        *room(1) = ch;
        ++used_;
        return *this;
    }
    Out& operator<<(int value) {
        // An int takes at most 11 characters, as in -2147483648, so to_chars can't run out of room
        // here.
        char* at = room(16);
        used_ = static_cast<std::size_t>(std::to_chars(at, at + 16, value).ptr - text_->data());
        return *this;
    }
    // The shortest text that reads back as the same double.
    Out& number(double value) {
        used_ = static_cast<std::size_t>(write_shortest(room(kShortestRoom), value) - text_->data());
        return *this;
    }
    // Shares `day_` between calls, so consecutive dates of one day are cheap as long as they go
    // through the same `Out`.
    Out& date(double ole) {
        used_ = static_cast<std::size_t>(write_date(room(40), ole, day_) - text_->data());
        return *this;
    }
    // Only for stream mode, as the callers check; in text mode `stream_` is null. It hands over
    // the characters and starts the block again, but doesn't flush the stream itself.
    void flush() {
        if (used_ > 0) stream_->write(text_->data(), static_cast<std::streamsize>(used_));
        used_ = 0;
    }

private:
    static constexpr std::size_t kBlock = 1 << 16;

    // Room for `size` more characters: the block handed over when full, else the text grown.
    char* room(std::size_t size) {
        // After a flush the whole block is free, so in stream mode a request must not exceed the
        // block size; longer texts are diverted before they get here. In text mode the size at
        // least doubles, which keeps the cost of repeated growth low.
        if (text_->size() - used_ < size) {
            if (stream_) flush();
            else text_->resize(std::max(2 * text_->size(), used_ + size));
        }
        return text_->data() + used_;
    }

    // Null means text mode; the flush, the growth and the destructor choose by it.
    std::ostream* stream_ = nullptr;
    std::string own_;
    std::string* text_;
    std::size_t used_ = 0;
    DayText day_;
};

}  // namespace

std::string date_text(double ole) {
    // Larger than the 40 characters that write_date asks for. The string is built from the start
    // and the returned end, so no terminator is involved.
    char text[48];
    return std::string(text, write_date(text, ole));
}

// The switch has no default, so compilers can warn when an enumerator is added without a name; a
// value outside the enumeration falls through to "line".
const char* draw_kind_name(DrawKind kind) {
    switch (kind) {
        case DrawKind::Line: return "line";
        case DrawKind::Histogram: return "histogram";
        case DrawKind::Dot: return "dot";
    }
    return "line";
}

// The number of rows to write is the longest of the data, the output series, both edges of the
// channels and the marker outputs. It exceeds the data's size when an output reaches into periods
// that have no price yet.
int row_count(const HostedInstance& instance, const PriceData& data) {
    int rows = data.size();
    for (const auto& s : instance.outputs()) rows = std::max(rows, s->size());
    for (const auto& g : instance.channel_groups()) rows = std::max({rows, g.top->size(), g.bottom->size()});
    for (const auto& m : instance.marker_outputs()) rows = std::max(rows, m->size());
    return rows;
}

// Gives the stored date for a period within the data and otherwise steps candle by candle from the
// last one. The cost grows with the distance, because each call starts again from the end of the
// data.
std::optional<double> period_date(const PriceData& data, int period) {
    if (period < data.size()) return data.date(period);
    const std::string& code = data.info().bar_size;
    // Nothing to step from without data, and no candle length to step by for "t1" or an unknown
    // code; callers then leave the date blank or null.
    if (data.size() == 0 || code == "t1" || !is_bar_size_code(code)) return std::nullopt;
    // Candles coded "W1" and "M1" are not moved past non-trading dates; those of other codes are.
    const bool skip_weekends = code != "W1" && code != "M1";
    double date = data.date(data.size() - 1);
    // One step for each period past the data: with 100 rows the last date belongs to period 99, so
    // period 102 takes the three steps for 100, 101 and 102.
    for (int p = data.size(); p <= period; ++p) {
        // Steps at least once, then again for as long as the candle would start in non-trading
        // time. The end of one candle serves as the start of the next.
        do date = candle_bounds(code, date).end;
        while (skip_weekends && is_non_trading(date));
    }
    return date;
}

// ------------------------------------------------------------------ CSV

namespace {

// A value is shown from the series' first period on: the wave indicators keep
// state below it that is not for display.
bool shown(const OutputSeries& s, int p) { return p >= s.first_period() && s.has_value(p); }

// A text field, quoted where a separator, a quote or a line break would split it.
std::string csv_text(const std::string& text) {
    // Plain fields go out unquoted, and an empty field stays empty.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char ch : text) {
        // A quote inside a quoted field is doubled, so a"b is written as "a""b".
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + "\"";
}

// The header and the rows of instances side by side over the same data;
// with several, each column says whose it is ("ID:SERIES").
void csv_header(Out& out, const std::vector<const HostedInstance*>& instances, bool colors,
                const Concealer& conceal) {
    // The order of columns here has to match the order of cells in csv_row: for each instance its
    // series, with a colour cell where the series has period colours, and then its markers.
    out << "period,date";
    for (const HostedInstance* in : instances) {
        const std::string whose = instances.size() > 1 ? in->declaration().identifier() + ":" : std::string();
        for (const auto& s : in->outputs()) {
            out << ',' << conceal(whose + s->identifier());
            if (colors && s->has_period_colors()) out << ',' << conceal(whose + s->identifier()) << ".color";
        }
        // A marker output takes two columns, the price under its label and the text under the
        // label with ".text" added.
        for (const auto& m : in->marker_outputs())
            out << ',' << csv_text(conceal(whose + m->style().label)) << ','
                << csv_text(conceal(whose + m->style().label)) << ".text";
    }
    out << '\n';
}

// `gathered`, when given, holds the row's values of the output series in
// order (no value where one is not shown), read ahead by csv_rows.
void csv_row(Out& out, const std::vector<const HostedInstance*>& instances, const PriceData& data, int p,
             bool colors, const Concealer& conceal, const double* gathered = nullptr) {
    out << p << ',';
    // The date cell stays empty when the period lies past the data and no date can be
    // extrapolated.
    if (p < data.size()) out.date(data.date(p));
    else if (auto date = period_date(data, p)) out.date(*date);
    for (const HostedInstance* in : instances) {
        for (const auto& s : in->outputs()) {
            // The gathered pointer advances once for each series, shown or not, in the same order
            // in which csv_rows collected them; skipping one would shift the values after it into
            // the wrong columns.
            const double value = gathered ? *gathered++ : shown(*s, p) ? (*s)[p] : kNoValue;
            const bool has = is_value(value);
            out << ',';
            if (has) out.number(value);
            // The same test as in the header, so the cell exists whenever the column does; it is
            // left empty where there is no value.
            if (colors && s->has_period_colors()) {
                out << ',';
                if (has) out << to_hex(s->color_at(p));
            }
        }
        // Both separators are written even without a marker, which keeps the number of cells equal
        // in all rows.
        for (const auto& m : in->marker_outputs()) {
            const Marker* marker = m->at(p);
            out << ',';
            if (marker) out.number(marker->price);
            out << ',';
            // Concealed before quoting: doubling the quotes first would change a secret that
            // contains one, and it would no longer match.
            if (marker) out << csv_text(conceal(marker->text));
        }
    }
    out << '\n';
}

// The rows from `from` to `to`, a block at a time: the block's values are
// first read series by series, since a row reads one value from every series
// and a hundred series read across at once outrun the cache.
void csv_rows(Out& out, const std::vector<const HostedInstance*>& instances, const PriceData& data, int from, int to,
              bool colors, const Concealer& conceal) {
    constexpr int kBlock = 256;
    // Flattened in the order in which csv_row walks the instances and their outputs, as its
    // gathered pointer relies on.
    std::vector<const OutputSeries*> series;
    for (const HostedInstance* in : instances)
        for (const auto& s : in->outputs()) series.push_back(s.get());
    const std::size_t width = series.size();
    // Laid out row by row and reused for each block: the value of series k at period p sits at (p
    // - start) * width + k. With 3 series and a start of 256, series 1 at period 258 is at 2 * 3 +
    // 1 = 7.
    std::vector<double> block(width * kBlock);
    for (int start = from; start < to; start += kBlock) {
        // The last block may be shorter; what an earlier block left behind its end is not read.
        const int end = std::min(to, start + kBlock);
        for (std::size_t k = 0; k < width; ++k) {
            const OutputSeries& s = *series[k];
            for (int p = start; p < end; ++p)
                block[static_cast<std::size_t>(p - start) * width + k] = shown(s, p) ? s[p] : kNoValue;
        }
        for (int p = start; p < end; ++p)
            csv_row(out, instances, data, p, colors, conceal, block.data() + static_cast<std::size_t>(p - start) * width);
    }
}
}  // namespace

void write_csv_header(std::ostream& stream, const HostedInstance& instance, bool colors, const Concealer& conceal) {
    // The header reaches the stream when `out` is destroyed on return, so rows written by later
    // calls follow it.
    Out out(stream);
    csv_header(out, {&instance}, colors, conceal);
}

void write_csv_row(std::ostream& stream, const HostedInstance& instance, const PriceData& data, int p, bool colors,
                   const Concealer& conceal) {
    Out out(stream);
    // Without gathered values the row reads its series directly, which suits a single row.
    csv_row(out, {&instance}, data, p, colors, conceal);
}

void write_csv(std::ostream& stream, const std::vector<const HostedInstance*>& instances, const PriceData& data,
               bool colors, const Concealer& conceal, unsigned threads) {
    int rows = 0;
    // Instances of different length share the table; the longest sets the number of rows.
    for (const HostedInstance* in : instances) rows = std::max(rows, row_count(*in, data));
    {
        // Scoped so that the header is flushed before any row: the threaded path below writes to
        // the stream directly, and a header still in the buffer would come out after the rows.
        Out out(stream);
        csv_header(out, instances, colors, conceal);
    }
    // Rows are formatted a chunk at a time on the threads, and written in order
    // as each chunk is done; a few chunks of about 256 KiB ahead at most, so
    // that the text in flight stays a few MiB whatever the size of the output.
    std::size_t width = 0;
    for (const HostedInstance* in : instances) width += in->outputs().size() + 2 * in->marker_outputs().size();
    // Estimates 24 characters a row plus 20 for each cell, then limits the result. Width 10 gives
    // 262144 / 224 = 1170 rows; width 1 would give 5957 and is cut to 4096; width 300 would give
    // 43 and is raised to 64.
    const int chunk_rows = static_cast<int>(std::clamp<std::size_t>((1 << 18) / (24 + 20 * width), 64, 4096));
    // Rounded up so that a partial chunk counts: 10000 rows in chunks of 4096 make 3. No rows make
    // no chunks, and only the header is written.
    const int chunks = (rows + chunk_rows - 1) / chunk_rows;
    // Called from several threads at once, each with its own `Out`; the instances, the data and
    // the concealer are shared and must not change until write_csv returns.
    auto format = [&](int chunk, Out& out) {
        csv_rows(out, instances, data, chunk * chunk_rows, std::min(rows, (chunk + 1) * chunk_rows), colors, conceal);
    };
    // At least one thread, also when 0 is asked for, and no more threads than chunks, as the
    // others would find nothing to do.
    threads = std::min<unsigned>(std::max(threads, 1u), static_cast<unsigned>(std::max(chunks, 1)));
    if (threads == 1) {
        // One buffer for the whole run, emptied to the stream as it fills; no chunk is kept as a
        // text of its own.
        Out out(stream);
        for (int c = 0; c < chunks; ++c) format(c, out);
        return;
    }
    // How far claiming may run ahead of writing: with 4 threads, at most 8 chunks are claimed and
    // not yet counted as written. This bounds the memory when the stream is slower than the
    // formatting.
    const int ahead = 2 * static_cast<int>(threads);
    // Guards `next`, `written`, `done` and `spare`. Formatting and writing happen outside it.
    std::mutex mutex;
    std::condition_variable changed;
    // One slot for each chunk, filled by a worker and emptied by the writer; an empty optional
    // means that the chunk is not ready.
    std::vector<std::optional<std::string>> done(static_cast<std::size_t>(chunks));
    std::vector<std::string> spare;  // texts written, whose room the next chunks take
    int next = 0, written = 0;
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            std::unique_lock lock(mutex);
            while (true) {
                // Wakes either to claim a chunk within the window or to find that none are left.
                // The chunk the writer waits for is always inside the window, so the two sides
                // can't block each other.
                changed.wait(lock, [&] { return next >= chunks || next < written + ahead; });
                if (next >= chunks) return;
                // Claimed under the lock, so no two workers get the same chunk, and chunks are
                // claimed in rising order.
                const int chunk = next++;
                std::string text;
                if (!spare.empty()) {
                    text = std::move(spare.back());
                    spare.pop_back();
                }
                // Released while formatting, which is the long part and touches only this worker's
                // own text.
                lock.unlock();
                {
                    // The inner scope ends the `Out` before the text is moved on; until then the
                    // text has the size of its buffer, with unused characters at its end.
                    Out out(text);
                    format(chunk, out);
                }
                lock.lock();
                done[static_cast<std::size_t>(chunk)] = std::move(text);
                // Workers and the writer wait on the same condition variable for different things,
                // so waking only one could pick a thread that can't go on.
                changed.notify_all();
            }
        });
    for (int c = 0; c < chunks; ++c) {
        std::unique_lock lock(mutex);
        // Waits for chunk `c` in particular; later ones that finish earlier stay in their slots,
        // which keeps the rows in order.
        changed.wait(lock, [&] { return done[static_cast<std::size_t>(c)].has_value(); });
        std::string text = std::move(*done[static_cast<std::size_t>(c)]);
        done[static_cast<std::size_t>(c)].reset();
        // The stream is used by the calling thread alone and needs no lock, so workers can claim
        // and deliver chunks during a slow write.
        lock.unlock();
        stream.write(text.data(), static_cast<std::streamsize>(text.size()));
        lock.lock();
        // Returned with its capacity, so that a worker can format a later chunk into it without
        // allocating.
        spare.push_back(std::move(text));
        // Moves the window on by one chunk; the notification lets workers held back by it try
        // again.
        written = c + 1;
        changed.notify_all();
    }
    // After the last chunk has been claimed the workers leave their loop. They must be joined
    // here, since they refer to the locals of this function.
    for (std::thread& w : workers) w.join();
}

void write_csv(std::ostream& out, const HostedInstance& instance, const PriceData& data, bool colors,
               const Concealer& conceal, unsigned threads) {
    write_csv(out, std::vector<const HostedInstance*>{&instance}, data, colors, conceal, threads);
}

// ------------------------------------------------------------------ JSON

namespace {

// JSON has no notation for a missing number, so it becomes null.
std::string number(double v) { return is_value(v) ? format_round_trip(v) : "null"; }

const char* line_style_name(LineStyle style) {
    switch (style) {
        case LineStyle::Solid: return "solid";
        case LineStyle::Dash: return "dash";
        case LineStyle::Dot: return "dot";
        case LineStyle::DashDot: return "dash_dot";
        case LineStyle::DashDotDot: return "dash_dot_dot";
    }
    return "solid";
}

// "[v0,v1,...]" over the rows, null where the series has no value or before `from`.
struct ValuesArray {
    // A reference, so the wrapper is meant to be streamed at once while the series is alive. It
    // spares building the whole array as a string first.
    const Series& s;
    int rows, from = 0;
};
ValuesArray values_array(const Series& s, int rows, int from = 0) { return {s, rows, from}; }
Out& operator<<(Out& out, const ValuesArray& a) {
    out << '[';
    for (int p = 0; p < a.rows; ++p) {
        if (p) out << ',';
        if (p >= a.from && is_value(a.s[p])) out.number(a.s[p]);
        else out << "null";
    }
    return out << ']';
}

// Per-period colours where the series has a value (from `from` on); null for a
// series without colours of its own.
struct ColorsArray {
    const Series& s;
    int rows, from = 0;
};
ColorsArray colors_array(const Series& s, int rows, int from = 0) { return {s, rows, from}; }
Out& operator<<(Out& out, const ColorsArray& a) {
    // A single null instead of an array tells a reader that the series has no period colours at
    // all.
    if (!a.s.has_period_colors()) return out << "null";
    out << '[';
    for (int p = 0; p < a.rows; ++p) {
        if (p) out << ',';
        if (p >= a.from && a.s.has_value(p)) out << '"' << to_hex(a.s.color_at(p)) << '"';
        else out << "null";
    }
    return out << ']';
}

const char* alignment_name(HorizontalAlignment a) {
    switch (a) {
        case HorizontalAlignment::Left: return "left";
        case HorizontalAlignment::Center: return "center";
        case HorizontalAlignment::Right: return "right";
    }
    return "center";
}

const char* alignment_name(VerticalAlignment a) {
    switch (a) {
        case VerticalAlignment::Top: return "top";
        case VerticalAlignment::Center: return "center";
        case VerticalAlignment::Bottom: return "bottom";
    }
    return "center";
}

}  // namespace

// The input is repaired first, so the escapes below work on valid UTF-8 and the result is a valid
// JSON string whatever bytes came in. The quotes are part of the result.
std::string json_text(std::string_view raw) {
    std::string out = "\"";
    for (char ch : valid_utf8(raw)) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(ch) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(ch));
                    out += escape;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

namespace {

// Writes one or more documents through a single `Out`, so the text is complete on the stream only
// when the writer is destroyed. It keeps a reference to the concealer, which has to outlive it.
class JsonWriter {
public:
    JsonWriter(std::ostream& out, const Concealer& conceal, bool series_values = true)
        : out_(out), conceal_(conceal), series_values_(series_values) {}
    // For the brackets and commas between documents; nothing is escaped or concealed.
    void raw(std::string_view text) { out_ << text; }

    // A JSON string of the text, secrets hidden.
    std::string text(std::string_view raw) const { return json_text(conceal_(raw)); }

    // Strings and colours become JSON strings, while booleans and numbers stay bare. The final
    // std::get throws if the variant holds a type not tested above it.
    std::string value(const ParamValue& v) const {
        if (const auto* s = std::get_if<std::string>(&v)) return text(*s);
        if (const auto* c = std::get_if<Color>(&v)) return text(to_hex(*c));
        if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
        if (const auto* i = std::get_if<int>(&v)) return std::to_string(*i);
        return number(std::get<double>(v));
    }

    std::string levels(const OutputSeries& s) const {
        std::string out = "[";
        for (std::size_t i = 0; i < s.levels().size(); ++i) {
            const Level& l = s.levels()[i];
            out += i ? "," : "";
            out += "{\"value\":" + number(l.value) + ",\"styled\":" + (l.styled ? "true" : "false");
            // The style keys are present only for a styled level; otherwise "styled" is false and
            // a reader must not expect them.
            if (l.styled)
                out += ",\"line_style\":" + text(line_style_name(l.style)) + ",\"width\":" + std::to_string(l.width) +
                       ",\"color\":" + text(to_hex(l.color));
            out += "}";
        }
        return out + "]";
    }

    void series(const OutputSeries& s, int rows) {
        // A negative precision is written as null. The arrays below cover `rows` periods, the same
        // count as the dates, so an index means the same period in all of them; entries before the
        // first period are null.
        out_ << "{\"id\":" << text(s.identifier()) << ",\"draw_kind\":" << text(draw_kind_name(s.draw_kind()))
             << ",\"full_name\":" << text(s.full_name()) << ",\"label\":" << text(s.label())
             << ",\"color\":" << text(to_hex(s.color())) << ",\"width\":" << s.width()
             << ",\"line_style\":" << text(line_style_name(s.line_style()))
             << ",\"precision\":" << (s.precision() < 0 ? std::string("null") : std::to_string(s.precision()))
             << ",\"first_period\":" << s.first_period() << ",\"extent\":" << s.extent()
             << ",\"levels\":" << levels(s);
        if (series_values_)
            out_ << ",\"values\":" << values_array(s, rows, s.first_period())
                 << ",\"colors\":" << colors_array(s, rows, s.first_period());
        out_ << ",\"bookmarks\":" << bookmarks(s) << ",\"breaks\":" << breaks_array(s) << "}";
    }

    // Bookmark k at index k - 1, null where it was never set.
    static std::string bookmarks(const OutputSeries& s) {
        std::string out = "[";
        for (std::size_t i = 0; i < s.bookmarks().size(); ++i) {
            const int period = s.bookmarks()[i];
            if (i) out += ',';
            out += period < 0 ? std::string("null") : std::to_string(period);
        }
        return out + "]";
    }

    // The periods where the line is not joined to the one before.
    static std::string breaks_array(const OutputSeries& s) {
        std::string out = "[";
        for (int p : s.break_periods()) {
            // The text starts with the bracket, so a size above 1 means that a number has already
            // been written.
            if (out.size() > 1) out += ',';
            out += std::to_string(p);
        }
        return out + "]";
    }

    void markers(const TextMarkerOutput& m) {
        const MarkerStyle& look = m.style();
        out_ << "{\"name\":" << text(look.name) << ",\"label\":" << text(look.label) << ",\"font\":" << text(look.font)
             << ",\"size\":" << look.size << ",\"horizontal_alignment\":" << text(alignment_name(look.horizontal))
             << ",\"vertical_alignment\":" << text(alignment_name(look.vertical))
             << ",\"color\":" << text(to_hex(look.color)) << ",\"first_period\":" << m.first_period()
             << ",\"markers\":[";
        // Periods without a marker are skipped, so the period can't tell whether a comma is due.
        bool first = true;
        for (int p = 0; p < m.size(); ++p) {
            const Marker* marker = m.at(p);
            if (!marker) continue;
            out_ << (first ? "" : ",") << "{\"period\":" << p << ",\"price\":" << number(marker->price)
                 << ",\"text\":" << text(marker->text)
                 << ",\"hint\":" << (marker->hint.empty() ? std::string("null") : text(marker->hint)) << "}";
            first = false;
        }
        out_ << "]}";
    }

    // Starts with a comma, because it continues the object that `instance` has open.
    void chart_objects(const HostedInstance& in) {
        out_ << ",\"chart_lines\":[";
        bool first = true;
        for (const auto& [id, l] : in.chart_lines()) {
            out_ << (first ? "" : ",") << "{\"number\":" << id << ",\"start_date\":" << text(format_date(l.start_date))
                 << ",\"start_price\":" << number(l.start_price) << ",\"end_date\":" << text(format_date(l.end_date))
                 << ",\"end_price\":" << number(l.end_price) << ",\"color\":" << text(to_hex(l.color))
                 << ",\"line_style\":" << text(line_style_name(l.style)) << ",\"width\":" << l.width
                 << ",\"text\":" << text(l.text) << "}";
            first = false;
        }
        out_ << "],\"chart_labels\":[";
        first = true;
        for (const auto& [id, l] : in.chart_labels()) {
            out_ << (first ? "" : ",") << "{\"number\":" << id << ",\"date\":" << text(format_date(l.date))
                 << ",\"price\":" << number(l.price) << ",\"text\":" << text(l.text)
                 << ",\"color\":" << text(to_hex(l.color)) << "}";
            first = false;
        }
        out_ << "]";
    }

    void instance(const HostedInstance& in, const PriceData& data, bool complete) {
        // Counts periods past the data too, so "periods" can be larger than the "size" given for
        // the source.
        const int rows = row_count(in, data);
        const SourceInfo& info = data.info();
        out_ << "{\"indicator\":" << text(in.declaration().identifier()) << ",\"name\":" << text(in.name())
             << ",\"placement\":"
             << text(in.declaration().placement() == Placement::OverPrices ? "over_prices" : "own_pane")
             << ",\"replaces_source\":" << (in.declaration().replaces_source() ? "true" : "false")
             << ",\"status\":" << text(in.status()) << ",\"complete\":" << (complete ? "true" : "false")
             << ",\"stop_message\":" << (in.stopped() ? text(in.stop_message()) : std::string("null"));

        out_ << ",\"source\":{\"kind\":" << text(data.kind() == SourceKind::Bar ? "bar" : "tick")
             << ",\"name\":" << text(info.name) << ",\"instrument\":" << text(info.instrument)
             << ",\"bar_size\":" << text(info.bar_size) << ",\"pip_size\":" << number(info.pip_size)
             << ",\"precision\":" << info.precision << ",\"size\":" << data.size() << "}";

        out_ << ",\"parameters\":{";
        const ParameterSet& parameters = in.parameters();
        // The identifier and the value are taken by the same index, so the parameter set must
        // follow the order of its declaration.
        for (std::size_t i = 0; i < parameters.size(); ++i)
            out_ << (i ? "," : "") << text(parameters.declaration().parameters()[i].identifier) << ":"
                 << value(parameters.at(i));
        out_ << "}";

        out_ << ",\"periods\":" << rows;
        // Without series values the dates, the prices and the arrays of the series are left out;
        // their descriptions, the markers and the chart objects stay.
        if (series_values_) {
            out_ << ",\"dates\":[";
            for (int p = 0; p < rows; ++p) {
                auto date = p < data.size() ? std::optional<double>(data.date(p)) : period_date(data, p);
                out_ << (p ? "," : "");
                // Written straight into the buffer between the quotes, which makes use of the
                // cached day from one date to the next.
                if (date) out_ << '"', out_.date(*date) << '"';
                else out_ << "null";
            }
            out_ << "]";

            // The prices the indicator read, one per period of the data.
            out_ << ",\"prices\":{";
            // These arrays have the length of the data, so they are shorter than "dates" when an
            // output runs past it. A tick source has only "close".
            if (data.kind() == SourceKind::Bar) {
                out_ << "\"open\":" << values_array(data.open(), data.size())
                     << ",\"high\":" << values_array(data.high(), data.size())
                     << ",\"low\":" << values_array(data.low(), data.size()) << ",";
                if (data.has_volume()) out_ << "\"volume\":" << values_array(data.volume(), data.size()) << ",";
            }
            out_ << "\"close\":" << values_array(data.close(), data.size()) << "}";
        }

        out_ << ",\"series\":[";
        for (std::size_t i = 0; i < in.outputs().size(); ++i) {
            out_ << (i ? "," : "");
            series(*in.outputs()[i], rows);
        }
        out_ << "]";

        out_ << ",\"marker_outputs\":[";
        for (std::size_t i = 0; i < in.marker_outputs().size(); ++i) {
            out_ << (i ? "," : "");
            markers(*in.marker_outputs()[i]);
        }
        out_ << "]";

        out_ << ",\"candle_groups\":[";
        for (std::size_t i = 0; i < in.candle_groups().size(); ++i) {
            const CandleGroup& g = in.candle_groups()[i];
            // Refers to its four series by identifier instead of repeating their values.
            out_ << (i ? "," : "") << "{\"name\":" << text(g.name) << ",\"label\":" << text(g.label)
                 << ",\"open\":" << text(g.open->identifier()) << ",\"high\":" << text(g.high->identifier())
                 << ",\"low\":" << text(g.low->identifier()) << ",\"close\":" << text(g.close->identifier()) << "}";
        }
        out_ << "]";

        out_ << ",\"channel_groups\":[";
        for (std::size_t i = 0; i < in.channel_groups().size(); ++i) {
            const ChannelGroup& g = in.channel_groups()[i];
            // The bounds are written in full even when series values are left out, and the colours
            // are those of the top series.
            out_ << (i ? "," : "") << "{\"name\":" << text(g.name) << ",\"label\":" << text(g.label)
                 << ",\"fill\":" << text(to_hex(g.fill)) << ",\"opacity_percent\":" << g.opacity_percent
                 << ",\"top\":" << values_array(*g.top, rows) << ",\"bottom\":" << values_array(*g.bottom, rows)
                 << ",\"colors\":" << colors_array(*g.top, rows) << "}";
        }
        out_ << "]";

        chart_objects(in);
        out_ << "}\n";
    }

    // One period of the document: its date, prices, every series' value and
    // colour, every marker output's marker and every channel's bounds.
    void row(const HostedInstance& in, const PriceData& data, int p) {
        auto date = period_date(data, p);
        out_ << "{\"period\":" << p << ",\"date\":" << (date ? text(date_text(*date)) : "null") << ",\"prices\":";
        // Past the data there is no price, but the series, markers and channels can still have
        // entries, so the row goes on.
        if (p >= data.size()) {
            out_ << "null";
        } else {
            out_ << "{";
            if (data.kind() == SourceKind::Bar) {
                out_ << "\"open\":" << number(data.open()[p]) << ",\"high\":" << number(data.high()[p])
                     << ",\"low\":" << number(data.low()[p]) << ",";
                if (data.has_volume()) out_ << "\"volume\":" << number(data.volume()[p]) << ",";
            }
            out_ << "\"close\":" << number(data.close()[p]) << "}";
        }
        // Null when the series has no period colours, when the period lies before `from`, or when
        // there is no value to colour.
        auto color_at = [&](const Series& s, int from) {
            return s.has_period_colors() && p >= from && s.has_value(p) ? text(to_hex(s.color_at(p)))
                                                                        : std::string("null");
        };
        out_ << ",\"series\":[";
        for (std::size_t i = 0; i < in.outputs().size(); ++i) {
            const OutputSeries& s = *in.outputs()[i];
            out_ << (i ? "," : "") << "{\"id\":" << text(s.identifier())
                 << ",\"value\":" << (p >= s.first_period() ? number(s[p]) : "null")
                 << ",\"color\":" << color_at(s, s.first_period()) << "}";
        }
        out_ << "],\"markers\":[";
        for (std::size_t i = 0; i < in.marker_outputs().size(); ++i) {
            const Marker* marker = in.marker_outputs()[i]->at(p);
            out_ << (i ? "," : "");
            // A null holds the place, so that an entry's index still matches its marker output;
            // the full document instead lists only the markers that exist.
            if (!marker) {
                out_ << "null";
                continue;
            }
            out_ << "{\"price\":" << number(marker->price) << ",\"text\":" << text(marker->text)
                 << ",\"hint\":" << (marker->hint.empty() ? std::string("null") : text(marker->hint)) << "}";
        }
        out_ << "],\"channels\":[";
        for (std::size_t i = 0; i < in.channel_groups().size(); ++i) {
            const ChannelGroup& g = in.channel_groups()[i];
            out_ << (i ? "," : "") << "{\"top\":" << number((*g.top)[p]) << ",\"bottom\":" << number((*g.bottom)[p])
                 << ",\"color\":" << color_at(*g.top, 0) << "}";
        }
        out_ << "]}\n";
    }

private:
    Out out_;
    const Concealer& conceal_;
    bool series_values_;
};

}  // namespace

void write_json(std::ostream& out, const HostedInstance& instance, const PriceData& data, bool complete,
                const Concealer& conceal) {
    // The temporary writer is destroyed at the end of this statement, which sends the remaining
    // text to the stream before the function returns.
    JsonWriter(out, conceal).instance(instance, data, complete);
}

void write_json_row(std::ostream& out, const HostedInstance& instance, const PriceData& data, int period,
                    const Concealer& conceal) {
    JsonWriter(out, conceal).row(instance, data, period);
}

void write_json_objects(std::ostream& out, const HostedInstance& instance, const PriceData& data, bool complete,
                        const Concealer& conceal) {
    // The flag leaves out the arrays for each period but keeps the document's structure otherwise.
    JsonWriter(out, conceal, false).instance(instance, data, complete);
}

void write_json(std::ostream& out, const std::vector<Computed>& runs, const PriceData& data,
                const Concealer& conceal) {
    // A single run gives a bare object and several give an array, so a reader has to accept both;
    // no runs at all give an empty array.
    if (runs.size() == 1) return write_json(out, *runs.front().instance, data, runs.front().complete, conceal);
    // One writer for all runs, so they share a buffer and come out in order.
    JsonWriter writer(out, conceal);
    writer.raw("[");
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i) writer.raw(",");
        writer.instance(*runs[i].instance, data, runs[i].complete);
    }
    writer.raw("]\n");
}

}  // namespace barwise::cli
