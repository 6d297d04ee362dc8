// The barwise command run as a process, the way a user runs it: values over a
// CSV file against arithmetic on the file's own numbers, the live replay
// against the batch run, refused files and arguments with their exit status.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "formats/csv_reader.h"
#include "formats/csv_writer.h"
#include "formats/json_writer.h"
#include "formats/session.h"
#include "framework/dates.h"
#include "framework/format.h"
#include "tests/child_process.h"
#include "tests/command.h"
#include "host/engine.h"
#include "host/sample.h"
#include "market_summary/loader.h"
#include "server/market_server.h"

namespace barwise {
namespace {

using testing::barwise;
using testing::read_file;
using testing::Result;
using testing::shell_quoted;
using testing::temp_path;
using testing::write_temp;

// The name is taken relative to tests/data and may hold a subdirectory: bad() below passes "bad/"
// plus a file name, and fixture("bad") names the directory itself for the case that hands the
// command a directory instead of a file.
std::string fixture(const std::string& name) { return std::string(BARWISE_SOURCE_DIR) + "/tests/data/" + name; }

// Splits at each comma and knows nothing of quotes, so it suits output whose cells hold no comma.
// Text that ends in a line end gives no extra row, and empty text gives no rows, so callers check
// the status or the row count before they index.
std::vector<std::vector<std::string>> csv_rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        // The condition both finds the next comma and stores it, and the step moves start past it,
        // so two commas in a row give an empty field between them.
        for (std::size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
            fields.push_back(line.substr(start, comma - start));
        // What follows the last comma is a field too, even when empty: "0,2024-03-04 00:00:00,"
        // gives three fields, the third "". The tests count on this to tell a period without a
        // value from a missing column.
        fields.push_back(line.substr(start));
        rows.push_back(fields);
    }
    return rows;
}

// A small JSON reader: enough to prove the output is well-formed and to read it back.
struct Json {
    // kind says which of the fields below was filled; the others keep their defaults. Reading
    // number from a Null therefore gives 0 and text gives "", without an error, which is why tests
    // that care about a missing value compare kind first.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    // at() throws std::out_of_range for a missing key, and also when this value is not an object,
    // since members is then empty. A test that asks for a field the output lacks thus fails there
    // instead of comparing with a default.
    const Json& operator[](const std::string& key) const { return members.at(key); }
    // Bounds are checked here as well: an index past the end, or one into something that is not an
    // array, throws.
    const Json& operator[](std::size_t index) const { return items.at(index); }
};

// A recursive descent reader with one cursor, at_, shared by its methods: each consumes what it
// recognises and leaves the cursor just behind it. The first thing that does not fit throws, so a
// Json that comes back was read to the end. The reader only views the text, which has to outlive
// it.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    // Reads one value and then accepts nothing but white space. A second document, or a stray
    // message printed behind the first, is an error even though the first value was fine.
    Json document() {
        Json v = value();
        space();
        if (at_ != text_.size()) fail("text after the document");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        // The offset is where the cursor stood when the mistake was noticed, which can be just
        // past the offending character, since string() steps over a character before it judges it.
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at_));
    }
    void space() {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    }
    // Skips white space before it looks, and that space stays consumed even when the answer is
    // false. The wanted character is consumed only on a match, so a caller may try one character
    // and then another, as the loops in value() do with the comma and the closing bracket.
    bool take(char ch) {
        space();
        if (at_ < text_.size() && text_[at_] == ch) return ++at_, true;
        return false;
    }
    void expect(char ch) {
        if (!take(ch)) fail(std::string("expected '") + ch + "'");
    }
    // Consumes the word only when the whole of it is there. What follows is not looked at: "nullx"
    // gives a null here, and the x is then refused by whoever expects a comma, a bracket or the
    // end.
    bool word(std::string_view w) {
        if (text_.substr(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }
    // Returns the text between the quotes with its escapes resolved. Bytes of 0x80 and above are
    // copied unchanged, so UTF-8 text can be compared byte for byte with a literal in the test.
    std::string string() {
        expect('"');
        std::string out;
        while (at_ < text_.size() && text_[at_] != '"') {
            char ch = text_[at_++];
            // JSON wants control characters escaped. The cast matters where char is signed:
            // without it the bytes of a UTF-8 sequence would be negative, count as below 0x20 and
            // be refused.
            if (static_cast<unsigned char>(ch) < 0x20) fail("control character in a string");
            if (ch == '\\') {
                if (at_ >= text_.size()) fail("bad escape");
                char e = text_[at_++];
                if (e == 'u') {
                    // The length is checked before the cursor moves, which keeps at_ from passing
                    // the end of the text.
                    if (at_ + 4 > text_.size()) fail("bad \\u escape");
                    // The four digits are stepped over without being decoded, and one '?' stands
                    // for the character. A test that needs the exact character must look at the
                    // raw output, as the chart page test does for its escaped "<".
                    at_ += 4;
                    ch = '?';
                } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
                    // n, t and r become the control characters they name; the quote, the backslash
                    // and the slash stand for themselves.
                    ch = e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                } else {
                    fail("bad escape");
                }
            }
            out += ch;
        }
        // The loop stops either at the closing quote or at the end of the text, so this both
        // consumes the quote and refuses a string that was never closed.
        expect('"');
        return out;
    }
    // The first character that is not white space decides what is read. Arrays and objects call
    // this method again for their parts, so the nesting of the text becomes the depth of the
    // calls.
    Json value() {
        space();
        Json v;
        if (at_ >= text_.size()) fail("unexpected end");
        char ch = text_[at_];
        if (ch == '{') {
            v.kind = Json::Object;
            ++at_;
            // The empty object has to be settled before the loop, whose body demands a key. The
            // same check stands before the array's loop, whose body demands a value.
            if (take('}')) return v;
            do {
                space();
                std::string key = string();
                expect(':');
                // A key that occurs twice keeps its last value and is not reported.
                v.members[key] = value();
            } while (take(','));
            expect('}');
        } else if (ch == '[') {
            v.kind = Json::Array;
            ++at_;
            if (take(']')) return v;
            // The body runs again after each comma, so a trailing comma as in [1,] fails: value()
            // then meets the bracket where it wants a value.
            do v.items.push_back(value());
            while (take(','));
            expect(']');
        } else if (ch == '"') {
            v.kind = Json::String;
            v.text = string();
        } else if (word("null")) {
            v.kind = Json::Null;
        } else if (word("true")) {
            v.kind = Json::Bool;
            v.boolean = true;
        } else if (word("false")) {
            // boolean is left at its default, false.
            v.kind = Json::Bool;
        } else {
            // JSON's number grammar: -?digits[.digits][e[+-]digits], no leading '+', no NaN.
            std::size_t start = at_;
            // From here on the text can only be a number. Anything else that reached this branch,
            // such as nan, inf or an unknown word, fails in digits() because no digit stands at
            // the cursor.
            if (text_[at_] == '-') ++at_;
            auto digits = [&] {
                std::size_t from = at_;
                while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
                // At least one digit is needed in each place digits() is called. That refuses "-"
                // alone, "1." and "1e+", as well as ".5", which has nothing before its dot.
                if (at_ == from) fail("expected digits");
            };
            digits();
            if (at_ < text_.size() && text_[at_] == '.') ++at_, digits();
            if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
                ++at_;
                if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
                digits();
            }
            v.kind = Json::Number;
            // The slice already matches the grammar, so stod reads it to its end. A number too
            // large for a double would make stod throw, which fails the test as a reading error
            // would.
            v.number = std::stod(std::string(text_.substr(start, at_ - start)));
        }
        return v;
    }

    // A view, not a copy. The strings in the resulting Json are copies of their own, so the result
    // may be kept after the text is gone.
    std::string_view text_;
    // The next character to read. It stays at or below text_.size(); the methods compare it with
    // the size before they index.
    std::size_t at_ = 0;
};

// The result owns its strings, so the argument may be a temporary, as in
// parse_json(barwise(args).out). Malformed text ends in an exception rather than in an empty
// value.
Json parse_json(const std::string& text) { return JsonReader(text).document(); }

// The fixtures' own numbers, as tests/data/*.csv were written:
// bars.csv holds 30 hourly bars from 2024-03-04 00:00 with close 100 + p + p % 3
// and high close + 1 + 0.25 (p % 2); ticks.csv 12 daily prices 10 + p²/4.
double bar_close(int p) { return 100 + p + p % 3; }
// For p = 7 the close is 100 + 7 + 1 = 108 and the high 108 + 1 + 0.25 = 109.25. The quarter on
// odd periods keeps high and close from differing by a constant, so a mean of the wrong price
// component does not pass as a shifted right one.
double bar_high(int p) { return bar_close(p) + 1 + (p % 2) * 0.25; }
// The 4.0 keeps the division in floating point: p = 5 gives 10 + 25 / 4.0 = 16.25, where integer
// division would give 16.
double tick_price(int p) { return 10 + p * p / 4.0; }

// The mean of f over the n periods ending at p, summed here term by term.
double window_mean(const std::function<double(int)>& f, int p, int n) {
    double sum = 0;
    // With p = 5 and n = 3 this adds periods 3, 4 and 5. The callers ask only for p >= n - 1,
    // since an earlier p would reach below period 0, where the price formulas still give a number
    // but the file has no bar.
    for (int k = p - n + 1; k <= p; ++k) sum += f(k);
    return sum / n;
}

TEST(Cli, RunPrintsTheMovingAverageOfTheFile) {
    struct Case {
        std::string file;
        std::vector<std::string> options;
        int n, periods;
        std::function<double(int)> price;
        std::string first_date;
    };
    // n repeats the N given among the options, because the expected values are computed from it.
    // periods is the number of data rows in the file.
    const Case cases[] = {
        {"bars.csv", {"--param", "N=20"}, 20, 30, bar_close, "2024-03-04 00:00:00"},
        // Parameter identifiers also match in another case; --price picks the bar component.
        {"bars.csv", {"--param", "n=5", "--price", "high"}, 5, 30, bar_high, "2024-03-04 00:00:00"},
        {"ticks.csv", {"--param", "N=3"}, 3, 12, tick_price, "2024-03-01 00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " N=" + std::to_string(c.n));
        std::vector<std::string> args{"run", "MVA", "--data", fixture(c.file)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = barwise(args);
        ASSERT_EQ(r.status, 0) << r.err;
        auto rows = csv_rows(r.out);
        // One row is the header, so period p is found in rows[p + 1]. This has to hold before the
        // loop below indexes up to the last period, hence an assertion that ends the test.
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(c.periods + 1));
        EXPECT_EQ(rows[0], (std::vector<std::string>{"period", "date", "MVA"}));
        EXPECT_EQ(rows[1][1], c.first_date);
        for (int p = 0; p < c.periods; ++p) {
            const auto& row = rows[static_cast<std::size_t>(p + 1)];
            ASSERT_EQ(row.size(), 3u);
            EXPECT_EQ(row[0], std::to_string(p));
            // A mean of n values first exists at period n - 1. With N = 20 the periods 0 to 18
            // have an empty cell, and period 19 holds the mean of periods 0 to 19.
            if (p < c.n - 1) {
                EXPECT_EQ(row[2], "") << "period " << p;
            } else {
                ASSERT_NE(row[2], "") << "period " << p;
                // The tolerance leaves room for rounding: the command may add the same prices in
                // another order than window_mean does.
                EXPECT_NEAR(std::stod(row[2]), window_mean(c.price, p, c.n), 1e-9) << "period " << p;
            }
        }
    }
}

// For each command line the output of the batch run is the expectation for the replay, so no
// values are written down here. The list mixes indicators, files and formats, because the text
// must agree whatever is drawn.
TEST(Cli, StreamPrintsWhatTheBatchRunPrints) {
    const std::vector<std::vector<std::string>> runs{
        {"run", "MVA", "--data", fixture("bars.csv"), "--param", "N=20"},
        {"run", "EMA", "--data", fixture("ticks.csv"), "--param", "N=4"},
        // Over the embedded sample: nested averages and several series.
        {"run", "BB"},
        {"run", "ADX", "--format", "json"},
        {"run", "STOCHASTIC", "--data", fixture("bars.csv")},
        // A stop whose trend can flip on a bar that is still moving, candles, and a cloud drawn ahead.
        {"run", "SAR"},
        {"run", "SAR", "--data", fixture("bars.csv"), "--format", "json"},
        {"run", "HA", "--data", fixture("bars.csv")},
        {"run", "ICH", "--format", "json"},
        {"run", "ICH", "--data", fixture("bars.csv"), "--param", "X=3", "--param", "Y=5", "--param", "Z=8"},
        // Markers decided two bars late, legs on completed bars, and state kept below the first period.
        {"run", "FRACTAL", "--param", "ShowPrice=true"},
        {"run", "FRACTAL", "--format", "json"},
        {"run", "ZIGZAG", "--format", "json"},
        {"run", "ZIGZAG", "--colors"},
        {"run", "EWO", "--colors"},
        {"run", "EWN", "--format", "json"},
    };
    // A copy, since "--stream" is appended to the same arguments for the second run.
    for (auto args : runs) {
        SCOPED_TRACE(args[1]);
        Result batch = barwise(args);
        args.push_back("--stream");
        Result stream = barwise(args);
        ASSERT_EQ(batch.status, 0) << batch.err;
        ASSERT_EQ(stream.status, 0) << stream.err;
        // Two empty outputs would be equal as well; the minimum size makes sure that there was
        // something to compare.
        EXPECT_GT(batch.out.size(), 100u);
        // Compared inside EXPECT_TRUE so that a difference reports one sentence and not both
        // outputs in full.
        EXPECT_TRUE(batch.out == stream.out) << "the replay printed something else than the batch run";
    }
}

TEST(Cli, TheWaysOfWritingAFileReadAlike) {
    // The same three hourly ticks, 1, 2 and 4, from 2024-03-01 13:00.
    const std::string reference = "date,close\n2024-03-01 13:00,1\n2024-03-01 14:00,2\n2024-03-01 15:00,4\n";
    // Each entry is a label for the trace and the file's content. The byte order mark is a literal
    // of its own because a hex escape takes in the hex digits that follow it, and the d and a of
    // "date" are such digits.
    const std::pair<std::string, std::string> forms[] = {
        {"T and seconds, Z", "Date,Close\n2024-03-01T13:00:00Z,1\n2024-03-01T14:00:00Z,2\n2024-03-01T15:00:00Z,4\n"},
        {"semicolons, price", "datetime;PRICE\n2024-03-01 13:00;1\n2024-03-01 14:00;2\n2024-03-01 15:00;+4\n"},
        {"date and time columns", "date,time,close\n2024-03-01,13:00,1\n2024-03-01,14:00,2\n2024-03-01,15:00,4\n"},
        {"time alone, quoted", "time,close,note\n\"2024-03-01 13:00\",1,a\n\"2024-03-01 14:00\",2,b\n\"2024-03-01 15:00\",4,c\n"},
        {"BOM, CRLF, blank lines",
         "\xEF\xBB\xBF" "date,close\r\n2024-03-01 13:00,1\r\n\r\n2024-03-01 14:00,2\r\n2024-03-01 15:00,4\r\n\r\n"},
    };
    // The file name, the indicator and the --name are the same for each content. With those fixed,
    // the whole outputs can be compared, and a difference can only come from how the file was
    // read.
    auto run = [](const std::string& content) {
        return barwise({"run", "MVA", "--data", write_temp("form.csv", content), "--param", "N=2", "--name", "T",
                        "--format", "json"});
    };
    Result expected = run(reference);
    ASSERT_EQ(expected.status, 0) << expected.err;
    Json doc = parse_json(expected.out);
    // The reference itself is checked first: its bar size, its name and one mean. Otherwise a
    // mistake shared by all the forms would pass unseen.
    EXPECT_EQ(doc["source"]["bar_size"].text, "H1");
    EXPECT_EQ(doc["source"]["instrument"].text, "T");
    EXPECT_EQ(doc["series"][0]["values"][2].number, 3);  // (2 + 4) / 2
    for (const auto& [what, content] : forms) {
        SCOPED_TRACE(what);
        Result r = run(content);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == expected.out) << r.out;
    }
}

TEST(Cli, MalformedFilesAreRefusedWithTheirLine) {
    struct Case {
        std::string what, content;
        std::vector<std::string> message;  // each must appear in the error
    };
    const Case cases[] = {
        {"missing column", "date,open,high,close\n2024-03-01,1,2,1.5\n", {"bad.csv:1:", "no low column"}},
        {"no price column", "date,volume\n2024-03-01,1\n", {"no price column"}},
        {"no date column", "open,high,low,close\n1,2,0.5,1.5\n", {"no date column"}},
        {"bad number", "date,close\n2024-03-01,1\n2024-03-02,1.x\n", {"bad.csv:3:", "close is not a number", "1.x"}},
        {"bad date", "date,close\n2024-03-01,1\n2024-02-30,1\n", {"bad.csv:3:", "not a date", "2024-02-30"}},
        {"repeated date",
         "date,close\n2024-03-01 10:00,1\n\n2024-03-01T10:00:00Z,2\n",
         {"bad.csv:4:", "not later than the date on line 2"}},
        {"dates going back", "date,close\n2024-03-02,1\n2024-03-01,2\n", {"bad.csv:3:", "not later"}},
        {"high below low", "date,open,high,low,close\n2024-03-01,1,0.9,1.1,1\n", {"bad.csv:2:", "high 0.9 is below low 1.1"}},
        {"short row", "date,open,high,low,close\n2024-03-01,1,2,0.5\n", {"bad.csv:2:", "4 fields where the header has 5"}},
        {"empty file", "", {"empty file"}},
        {"header only", "date,close\n", {"no data rows"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The name matters, since the expected messages hold "bad.csv:" and a line. Each case
        // overwrites the file of the one before.
        std::string path = write_temp("bad.csv", c.content);
        Result r = barwise({"run", "MVA", "--data", path});
        EXPECT_EQ(r.status, 2);
        // A refused file prints nothing on stdout, not even the header, so a program that reads
        // the output does not mistake it for a result without rows.
        EXPECT_EQ(r.out, "");
        for (const auto& part : c.message) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    }
    Result missing = barwise({"run", "MVA", "--data", temp_path("no_such_file.csv")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}

// The first registered indicator with a parameter of the kind, and that parameter; none when there is none.
std::pair<const Declaration*, const Parameter*> first_with(const Engine& engine, ParameterKind kind) {
    // Choice parameters without alternatives are passed over, because the caller reads
    // alternatives.front(). The result points to the engine's own declaration and parameter, not
    // to copies, so the caller keeps its engine while it uses them.
    for (const Declaration* d : engine.declarations())
        for (const Parameter& p : d->parameters())
            if (p.kind == kind && (kind != ParameterKind::Choice || !p.alternatives.empty())) return {d, &p};
    return {nullptr, nullptr};
}

TEST(Cli, BadArgumentsAreClearErrors) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::string ticks = fixture("ticks.csv");
    // Status 2 stands for arguments refused before anything is computed, status 1 for an indicator
    // that was created and then stopped itself. In both cases the message goes to stderr and
    // stdout stays empty.
    std::vector<Case> cases{
        {{"run", "NOSUCH"}, 2, "no indicator \"NOSUCH\""},
        {{"describe", "NOSUCH"}, 2, "no indicator \"NOSUCH\""},
        {{"run", "MVA", "--param", "Q=3"}, 2, "unknown parameter \"Q\" of MVA"},
        {{"run", "MVA", "--param", "N"}, 2, "is not NAME=VALUE"},
        {{"run", "MVA", "--param", "N=2.5"}, 2, "\"2.5\" is not a whole number"},
        {{"run", "MVA", "--param", "N=0"}, 2, "1 to 10000"},
        {{"run", "MVA", "--param", "N=1000000000000"}, 2, "\"1000000000000\" is not a whole number from 1 to 10000"},
        {{"run", "MVA", "--param", "clrDIP=#12345"}, 2, "is not a colour"},
        {{"run", "BB", "--param", "Dev=x"}, 2, "is not a number"},
        {{"run", "MVA", "--bar-size", "H5"}, 2, "not a bar size code"},
        {{"run", "MVA", "--format", "xml"}, 2, "--format"},
        {{"run", "MVA", "--trading-day-offset", "24"}, 2, "--trading-day-offset"},
        {{"run", "MVA", "--trading-week-offset", "x"}, 2, "--trading-week-offset"},
        // An indicator that needs bars cannot read ticks.
        {{"run", "DNC", "--data", ticks}, 2, "needs a bar source"},
        // A check in preparation stops the instance: its message, status 1.
        {{"run", "RSI", "--param", "overbought=50", "--param", "oversold=50"}, 1, "RSI stopped: "},
    };
    Engine engine;
    // These two cases are built from whatever is registered, so they name no indicator; when none
    // has such a parameter, d is null and the case is not added. For a choice the refusal is
    // expected to quote the first alternative, that is, to tell the user what is accepted.
    if (auto [d, p] = first_with(engine, ParameterKind::Choice); d)
        cases.push_back({{"run", d->identifier(), "--param", p->identifier + "=NO_SUCH_CHOICE"}, 2,
                         "\"" + p->alternatives.front().stored + "\""});
    if (auto [d, p] = first_with(engine, ParameterKind::Boolean); d)
        cases.push_back({{"run", d->identifier(), "--param", p->identifier + "=yes"}, 2, "is not true or false"});
    for (const Case& c : cases) {
        // Names the indicator and, where there is one, the option's value: the case with N=0 is
        // traced as "MVA N=0". The size is checked because some cases have only two arguments.
        SCOPED_TRACE(c.args[1] + (c.args.size() > 3 ? " " + c.args[3] : ""));
        Result r = barwise(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(Cli, JsonCarriesTheInstanceAndItsSeries) {
    // The indicator is written in lower case on purpose: the document must still give its
    // identifier as MVA.
    Result r = barwise({"run", "mva", "--data", fixture("bars.csv"), "--param", "N=20", "--param",
                        "clrDIP=0,128,255", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc = parse_json(r.out);
    EXPECT_EQ(doc["indicator"].text, "MVA");
    EXPECT_EQ(doc["name"].text, "MVA(bars.close,20)");
    EXPECT_TRUE(doc["complete"].boolean);
    // What the file gave: bars, hourly, two decimals.
    EXPECT_EQ(doc["source"]["kind"].text, "bar");
    EXPECT_EQ(doc["source"]["bar_size"].text, "H1");
    EXPECT_EQ(doc["source"]["precision"].number, 2);
    EXPECT_EQ(doc["source"]["pip_size"].number, 0.01);
    EXPECT_EQ(doc["parameters"]["N"].number, 20);
    ASSERT_EQ(doc["series"].items.size(), 1u);
    const Json& mva = doc["series"][0];
    EXPECT_EQ(mva["id"].text, "MVA");
    EXPECT_EQ(mva["draw_kind"].text, "line");
    // The colour was given as the decimal parts 0,128,255 and comes back in hex: 128 is 80 and 255
    // is ff.
    EXPECT_EQ(mva["color"].text, "#0080ff");
    // N - 1 = 19, the first period with twenty closes behind it. The nulls before it and the
    // number at period 29 are checked against the same count below.
    EXPECT_EQ(mva["first_period"].number, 19);
    EXPECT_EQ(mva["extent"].number, 0);
    // A series without colours per period has null here rather than an array of nulls.
    EXPECT_EQ(mva["colors"].kind, Json::Null);
    ASSERT_EQ(mva["values"].items.size(), 30u);
    EXPECT_EQ(mva["values"][18].kind, Json::Null);
    EXPECT_NEAR(mva["values"][29].number, window_mean(bar_close, 29, 20), 1e-9);
    EXPECT_EQ(doc["dates"].items.size(), 30u);

    Result ticks = barwise({"run", "MVA", "--data", fixture("ticks.csv"), "--format", "json", "--name", "T"});
    ASSERT_EQ(ticks.status, 0) << ticks.err;
    Json t = parse_json(ticks.out);
    // A tick source has one price, so the name holds no ".close" as the bar source's does. The 7
    // is the default N, as no parameter was given.
    EXPECT_EQ(t["name"].text, "MVA(T,7)");
    EXPECT_EQ(t["source"]["kind"].text, "tick");
    EXPECT_EQ(t["source"]["bar_size"].text, "D1");
}

// The first registered indicator with an output series that, with the default
// parameters over the sample, satisfies the test; "" when there is none.
std::string first_indicator_with(const std::function<bool(const OutputSeries&)>& test) {
    // Computes each declaration in turn over 300 bars and stops at the first that fits, so the
    // tests that call this follow the registry instead of naming an indicator. The identifier is
    // returned as a string and stays valid after this engine is gone.
    Engine engine;
    for (const Declaration* d : engine.declarations()) {
        HostedInstance& in = engine.create(sample_bars(300), ParameterSet(*d));
        // An indicator that does not compute with its defaults over this sample has no outputs
        // worth testing and is passed over.
        if (!in.recalculate()) continue;
        for (const auto& s : in.outputs())
            if (test(*s)) return d->identifier();
    }
    return "";
}

TEST(Cli, ColorsAddAColumnPerColouredSeries) {
    const std::string id = first_indicator_with([](const OutputSeries& s) { return s.has_period_colors(); });
    // Skipped rather than failed: without such an indicator there is nothing this test could say.
    if (id.empty()) GTEST_SKIP() << "no registered indicator colours its periods";
    Result r = barwise({"run", id, "--colors"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = csv_rows(r.out);
    ASSERT_GT(rows.size(), 100u);
    const auto& header = rows[0];
    int coloured = 0;
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (!header[i].ends_with(".color")) continue;
        ++coloured;
        // header[i - 1] exists because the first column is "period", which does not end in
        // ".color".
        EXPECT_EQ(header[i], header[i - 1] + ".color") << "the colour column follows its series";
        for (std::size_t row = 1; row < rows.size(); ++row) {
            const std::string& value = rows[row][i - 1];
            const std::string& color = rows[row][i];
            // A colour belongs to a value: a row has both or neither. Before the first value, and
            // wherever the series has a gap, both cells are empty.
            EXPECT_EQ(value.empty(), color.empty()) << "row " << row;
            if (!color.empty()) {
                EXPECT_TRUE(color.size() == 7 && color[0] == '#') << color;
            }
        }
    }
    EXPECT_GT(coloured, 0);
    // Without the option there are none; the replay colours the same.
    EXPECT_EQ(csv_rows(barwise({"run", id}).out)[0].size(), header.size() - coloured);
    EXPECT_TRUE(barwise({"run", id, "--colors", "--stream"}).out == r.out);
}

TEST(Cli, RowsGoOnPastTheNewestBarWhereASeriesReachesThere) {
    const std::string id = first_indicator_with([](const OutputSeries& s) { return s.extent() > 0; });
    if (id.empty()) GTEST_SKIP() << "no registered indicator draws past the newest bar";
    Result r = barwise({"run", id, "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc = parse_json(r.out);
    // Starts at 0, so that a series that ends before the newest bar, and so has a negative extent,
    // does not shorten the expected number of rows.
    int extent = 0;
    for (const Json& s : doc["series"].items) extent = std::max(extent, static_cast<int>(s["extent"].number));
    const int bars = static_cast<int>(doc["source"]["size"].number);
    // The bars and the rows beyond them together. The CSV count below is one more, for the header.
    ASSERT_EQ(doc["periods"].number, bars + extent);
    // The dates go on hour by hour (the sample ends on a Friday's last hour, so Monday follows).
    const auto& dates = doc["dates"].items;
    EXPECT_EQ(dates[static_cast<std::size_t>(bars - 1)].text, "2024-06-21 23:00:00");
    EXPECT_EQ(dates[static_cast<std::size_t>(bars)].text, "2024-06-24 00:00:00");
    EXPECT_EQ(dates[static_cast<std::size_t>(bars + 1)].text, "2024-06-24 01:00:00");
    Result csv = barwise({"run", id});
    EXPECT_EQ(csv_rows(csv.out).size(), static_cast<std::size_t>(bars + extent + 1));
}

TEST(Cli, CloudLinesReachBackAndAheadOfTheBars) {
    // Over the 30 bars of the file with X = 3, Y = 5, Z = 8: the lagging close ends 5 periods before the
    // newest bar, the leading spans go on 5 periods after it, and no row comes before period 0.
    const std::vector<std::string> args{"run", "ICH", "--data", fixture("bars.csv"), "--param", "X=3",
                                        "--param", "Y=5", "--param", "Z=8"};
    // With status 0 the table is expected to have the header, the 30 bars and the 5 periods ahead,
    // which makes 36 rows.
    Result r = barwise(args);
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = csv_rows(r.out);
    ASSERT_EQ(rows.size(), 36u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"period", "date", "SL", "TL", "CS", "SA", "SB"}));
    EXPECT_EQ(rows[1][0], "0");
    // rows[35] is period 34, that is 34 hours after 2024-03-04 00:00. The file ends at period 29,
    // so this date was continued by the command.
    EXPECT_EQ(rows[35][1], "2024-03-05 10:00:00");
    // The lows of the file lie 1.5 below the closes; this and bar_high give the range that the
    // lines below are the middle of.
    auto low = [](int p) { return bar_close(p) - 1.5; };
    // Halfway between the highest high and the lowest low of periods a to b, both included.
    auto midpoint = [&](int a, int b) {
        double hi = bar_high(a), lo = low(a);
        for (int p = a + 1; p <= b; ++p) hi = std::max(hi, bar_high(p)), lo = std::min(lo, low(p));
        return (hi + lo) / 2;
    };
    for (int p = 0; p < 35; ++p) {
        const auto& row = rows[static_cast<std::size_t>(p + 1)];
        SCOPED_TRACE("period " + std::to_string(p));
        // SL looks at X = 3 periods, so its first value is at period 2, and it has none past the
        // last bar, period 29.
        EXPECT_EQ(row[2].empty(), p < 2 || p >= 30);
        // CS at period p holds the close of period p + 5, so its last value is at 24, taken from
        // bar 29. The value is moved and not computed, which is why it is compared exactly.
        EXPECT_EQ(row[4].empty(), p >= 25);
        if (p < 25) {
            EXPECT_EQ(std::stod(row[4]), bar_close(p + 5));
        }
        // SB looks at Z = 8 periods, first complete at period 7, and is drawn 5 periods ahead, so
        // it starts at 12. The value at 12 is the middle of the range of periods 0 to 7, which are
        // p - 12 and p - 5.
        EXPECT_EQ(row[6].empty(), p < 7 + 5);
        if (p >= 12) {
            EXPECT_NEAR(std::stod(row[6]), midpoint(p - 12, p - 5), 1e-9);
        }
    }

    std::vector<std::string> json = args;
    json.insert(json.end(), {"--format", "json", "--param", "transp=30"});
    Json doc = parse_json(barwise(json).out);
    ASSERT_EQ(doc["periods"].number, 35);
    EXPECT_EQ(doc["series"][2]["id"].text, "CS");
    // The extent counts from the newest bar: -5 for the line that ends at period 24, 5 for the one
    // that goes on to period 34.
    EXPECT_EQ(doc["series"][2]["extent"].number, -5);
    EXPECT_EQ(doc["series"][3]["extent"].number, 5);
    ASSERT_EQ(doc["channel_groups"].items.size(), 1u);
    const Json& cloud = doc["channel_groups"][0];
    EXPECT_EQ(cloud["name"].text, "SA-SB");
    EXPECT_EQ(cloud["fill"].text, "#ff0000");
    // The parameter is a transparency and the document holds an opacity: 100 - 30 = 70.
    EXPECT_EQ(cloud["opacity_percent"].number, 70);
    const Json& sa = doc["series"][3]["values"];
    const Json& sb = doc["series"][4]["values"];
    int coloured = 0;
    for (std::size_t p = 0; p < 35; ++p) {
        const Json& color = cloud["colors"][p];
        // The cloud needs both of its lines, and SB, the later one, starts at 12. Below that its
        // top is null even where SA may have a value.
        EXPECT_EQ(cloud["top"][p].kind, p < 12 ? Json::Null : Json::Number) << p;
        if (color.kind == Json::Null) continue;
        ++coloured;
        // top and bottom name the two series, not their order: top stays SA in a period where SB
        // lies above it. Which of them is higher shows in the colour, checked just below.
        EXPECT_EQ(cloud["top"][p].number, sa[p].number) << p;
        EXPECT_EQ(cloud["bottom"][p].number, sb[p].number) << p;
        EXPECT_EQ(color.text, sa[p].number > sb[p].number ? "#0000ff" : "#ff0000") << p;
    }
    // Counts the periods that were compared. Without it, a cloud that was null throughout would
    // pass the loop, which skips periods without a colour.
    EXPECT_EQ(coloured, 35 - 12);
}

TEST(Cli, CandlesShowTheirGroup) {
    Result r = barwise({"run", "HA", "--data", fixture("bars.csv"), "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc = parse_json(r.out);
    EXPECT_EQ(doc["name"].text, "HA(bars)");
    ASSERT_EQ(doc["candle_groups"].items.size(), 1u);
    const Json& group = doc["candle_groups"][0];
    EXPECT_EQ(group["name"].text, "HA(bars)");
    EXPECT_EQ(group["label"].text, "HA");
    // Each of the four parts names the series it is drawn from, and the identifiers of those
    // series are the same words.
    for (const char* part : {"open", "high", "low", "close"}) EXPECT_EQ(group[part].text, part);
    // The first candle opens halfway through the first bar: (99.5 + 100) / 2.
    EXPECT_EQ(doc["series"][0]["values"][0].kind, Json::Null);
    // Period 0 has no candle because a candle opens from the bar before it; the first one is at
    // period 1.
    EXPECT_EQ(doc["series"][0]["values"][1].number, 99.75);
}

TEST(Cli, MarkerOutputsGiveAPriceAndATextColumnEach) {
    // Over the embedded sample, whose bars the test reads too.
    const auto sample = sample_bars();
    Result r = barwise({"run", "FRACTAL", "--param", "ShowPrice=true"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = csv_rows(r.out);
    const std::vector<std::string> header{"period", "date", "Up", "Up.text", "Dn", "Dn.text",
                                          "UpL", "UpL.text", "DnL", "DnL.text"};
    // Each marker output gives two columns, its price and its text under the same name with
    // ".text". Up and Dn come first and their price labels after them, which fixes the column
    // numbers used in the loop.
    ASSERT_EQ(rows[0], header);
    int marks = 0;
    for (std::size_t row = 1; row < rows.size(); ++row) {
        const auto& f = rows[row];
        ASSERT_EQ(f.size(), header.size());
        // Price and text appear together or not at all.
        EXPECT_EQ(f[2].empty(), f[3].empty()) << "row " << row;
        EXPECT_EQ(f[2].empty(), f[6].empty()) << "a price label with every glyph, row " << row;
        if (f[2].empty()) continue;
        ++marks;
        EXPECT_EQ(f[3], "217");
        // The label's text is two spaces and then the price exactly as the price column prints it,
        // so the two cells of a row can be compared as strings.
        EXPECT_EQ(f[7], "  " + f[6]);
        // The marked bar's high stands above the two bars on each side.
        const int p = std::stoi(f[0]);
        EXPECT_EQ(std::stod(f[2]), sample->high()[p]);
        // All four comparisons are strict, and the last of them needs bar p + 2. A mark can
        // therefore be decided only two bars after the bar it stands on.
        for (int q : {p - 2, p - 1, p + 1, p + 2}) EXPECT_GT(sample->high()[p], sample->high()[q]) << p << " vs " << q;
    }
    EXPECT_GT(marks, 0);

    Result json = barwise({"run", "FRACTAL", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    Json doc = parse_json(json.out);
    EXPECT_TRUE(doc["series"].items.empty());
    ASSERT_EQ(doc["marker_outputs"].items.size(), 4u);
    const Json& up = doc["marker_outputs"][0];
    EXPECT_EQ(up["name"].text, "Up");
    EXPECT_EQ(up["font"].text, "Wingdings");
    EXPECT_EQ(up["vertical_alignment"].text, "top");
    // The number of marks counted in the CSV must be the number in the document, although this run
    // leaves ShowPrice out: the option adds labels and does not change where the marks stand.
    ASSERT_EQ(up["markers"].items.size(), static_cast<std::size_t>(marks));
    const Json& first = up["markers"][0];
    EXPECT_EQ(first["text"].text, "217");
    // The hint repeats the price in the command's own number format, so the expectation is written
    // with the same function.
    EXPECT_EQ(first["hint"].text, format_real(first["price"].number));
    EXPECT_EQ(first["price"].number, sample->high()[static_cast<int>(first["period"].number)]);
    EXPECT_TRUE(doc["marker_outputs"][2]["markers"].items.empty()) << "price labels only with ShowPrice";

    Result described = barwise({"describe", "FRACTAL"});
    ASSERT_EQ(described.status, 0) << described.err;
    // The search for the parts starts at this heading, so a name that occurs earlier in the
    // description, as a parameter for example, does not count.
    const auto listed = described.out.find("text marker outputs:");
    ASSERT_NE(listed, std::string::npos) << described.out;
    for (const char* part : {"UpL", "DnL", "Wingdings", "Verdana"})
        EXPECT_NE(described.out.find(part, listed), std::string::npos) << part;
}

TEST(Cli, WaveStateBelowTheFirstPeriodIsNotShown) {
    Result csv = barwise({"run", "EW"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    auto rows = csv_rows(csv.out);
    // In the CSV, period p is rows[p + 1], so rows 54 and 55 are periods 53 and 54. In the JSON
    // below, the index is the period itself: EWN is null at 54 and begins at 55, one period later
    // than EW.
    EXPECT_EQ(rows[54][2], "") << "period 53";
    EXPECT_FALSE(rows[55][2].empty()) << "period 54, the first";
    Json doc = parse_json(barwise({"run", "EWN", "--format", "json"}).out);
    EXPECT_EQ(doc["series"][0]["values"][54].kind, Json::Null);
    EXPECT_EQ(doc["series"][0]["values"][55].kind, Json::Number);
}

TEST(Cli, ZigZagLegsAndTurningPointsInJson) {
    Json doc = parse_json(barwise({"run", "ZIGZAG", "--format", "json"}).out);
    const Json& out = doc["series"][0];
    // Bookmarks hold the periods of the turning points in ascending order; neighbours in the list
    // are the two ends of a leg.
    const auto& peaks = out["bookmarks"].items;
    ASSERT_GT(peaks.size(), 3u);
    // Each leg ends at a turning point; the periods after it carry its direction's colour.
    for (std::size_t k = 1; k < peaks.size(); ++k) {
        // The leg from a to b colours the periods a + 1 to b, and period a still belongs to the
        // leg before. With turning points at 10 and 14 the loop checks 11, 12, 13 and 14.
        const auto a = static_cast<std::size_t>(peaks[k - 1].number), b = static_cast<std::size_t>(peaks[k].number);
        const std::string colour = out["values"][b].number > out["values"][a].number ? "#00ff00" : "#ff0000";
        for (std::size_t t = a + 1; t <= b; ++t) EXPECT_EQ(out["colors"][t].text, colour) << t;
    }
}

TEST(Cli, ListAndDescribe) {
    // The registry of this process is the expectation for the command's list, so a newly
    // registered indicator is covered without a change here.
    Result list = barwise({"list"});
    ASSERT_EQ(list.status, 0) << list.err;
    Engine engine;
    for (const Declaration* d : engine.declarations())
        EXPECT_NE(list.out.find(d->identifier()), std::string::npos) << d->identifier();

    Result describe = barwise({"describe", "ema"});
    ASSERT_EQ(describe.status, 0) << describe.err;
    // The last part is the name the instance would have over the embedded sample. It is cut after
    // the comma so that the default period is not fixed by this test.
    for (const char* part : {"EMA: ", "N ", "integer", "1 to", "output series", "EMA(EUR/USD.close,"})
        EXPECT_NE(describe.out.find(part), std::string::npos) << part << "\n" << describe.out;
}

// A server that takes connections and never answers.
class SilentServer {
public:
    SilentServer() {
        // The socket listens but accept is not called. The system completes connections up to the
        // backlog by itself, so a client connects, sends its request and then waits, which is the
        // situation the time-out tests need.
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // The address has port 0, so the system picks a free one and getsockname tells which. The
        // steps depend on each other and the chain stops at the first that fails, leaving port_ at
        // -1; the tests assert on port() before they run anything.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            port_ = -1;
        else
            port_ = ntohs(address.sin_port);
    }
    ~SilentServer() {
        // Closes the listening socket, and with it the connections still queued on it.
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = -1;
};

TEST(Cli, ServerDataThatNeverArrivesTimesOutWithoutShowingTheSession) {
    Engine engine;
    // The command would refuse an indicator that is not registered with another status, so the
    // test has nothing to show then.
    if (!engine.find("Real Volume")) GTEST_SKIP() << "no server-data indicator registered";
    SilentServer server;
    ASSERT_GT(server.port(), 0);
    // A recognisable text handed over in the environment and not as an argument. The last two
    // checks search both streams for it.
    const std::string secret = "s3cr3t-session";
    // The second argument of barwise is shell text placed in front of the command. Here it is an
    // assignment for the command's environment; other tests use it for a cd or for a process in
    // the background.
    Result r = barwise({"run", "real volume", "--format", "json", "--timeout", "1", "--property",
                        std::string(trading_property::kServerAddress) + "=127.0.0.1," + std::to_string(server.port())},
                       std::string(kSessionEnvironment) + "=" + secret);
    // Status 3 is that of a run whose data did not come in time, apart from 1 for an indicator
    // that stopped and 2 for refused input.
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("within 1 s"), std::string::npos) << r.err;
    // What was computed is still printed.
    Json doc = parse_json(r.out);
    // complete is false, which lets a reader of the document tell these partial values from a
    // finished run.
    EXPECT_FALSE(doc["complete"].boolean);
    EXPECT_EQ(r.out.find(secret), std::string::npos);
    EXPECT_EQ(r.err.find(secret), std::string::npos);
}

TEST(Cli, VolumeAndAlligatorIndicatorsStreamAsTheyRunInBatch) {
    for (const char* id : {"AD", "CHO", "CMF", "OBV", "AO", "AC", "ALLIGATOR", "GATOR"}) {
        SCOPED_TRACE(id);
        // Over the embedded sample: long enough for every first period.
        std::vector<std::string> args{"run", id, "--colors"};
        Result batch = barwise(args);
        args.push_back("--stream");
        Result stream = barwise(args);
        ASSERT_EQ(batch.status, 0) << batch.err;
        ASSERT_EQ(stream.status, 0) << stream.err;
        // The sample has 3000 bars, and a row of period, date and values takes more than 30
        // characters. The bound therefore fails when rows are missing from both outputs alike.
        EXPECT_GT(batch.out.size(), 3000u * 30);
        EXPECT_TRUE(batch.out == stream.out) << "the replay printed something else than the batch run";
    }
}

TEST(Cli, AFileWithoutVolumeIsABarSourceWithoutVolume) {
    const std::string path = write_temp("no_volume.csv",
                                        "date,open,high,low,close\n"
                                        "2024-03-04 00:00,1.0,1.2,0.9,1.1\n"
                                        "2024-03-04 01:00,1.1,1.3,1.0,1.2\n");
    Engine engine;
    for (const char* id : {"AD", "OBV"}) {
        Result r = barwise({"run", id, "--data", path});
        // The file is well formed and read without error; it is the indicator that stops for want
        // of volume. That makes it status 1 and not the 2 of a refused file.
        EXPECT_EQ(r.status, 1) << id << ": " << r.err;
        // The two indicators word their check under different keys. The expected message is looked
        // up in the declaration, so the test does not repeat its wording.
        const std::string key = std::string(id) == "AD" ? "assert_supportsVolume" : "assert_hasVolume";
        EXPECT_NE(r.err.find(engine.find(id)->text(key)), std::string::npos) << r.err;
    }
    // The same bars read without a volume column still feed what needs no volume.
    EXPECT_EQ(barwise({"run", "AO", "--data", path}).status, 0);
}

TEST(Cli, JsonCarriesThePricesAndThePlacement) {
    Result r = barwise({"run", "MVA", "--data", fixture("bars.csv"), "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc = parse_json(r.out);
    EXPECT_EQ(doc["placement"].text, "over_prices");
    EXPECT_FALSE(doc["replaces_source"].boolean);
    EXPECT_EQ(doc["stop_message"].kind, Json::Null);
    // Heikin-Ashi candles stand in for the prices' own.
    EXPECT_TRUE(parse_json(barwise({"run", "HA", "--data", fixture("bars.csv"), "--format", "json"}).out)
                    ["replaces_source"].boolean);
    const Json& prices = doc["prices"];
    ASSERT_EQ(prices["close"].items.size(), 30u);
    ASSERT_EQ(prices["high"].items.size(), 30u);
    EXPECT_EQ(prices["open"].items.size(), 30u);
    EXPECT_EQ(prices["low"].items.size(), 30u);
    // The first bar, one in the middle and the last one. Prices pass through unchanged, so they
    // are compared exactly: for p = 7 the close is 108 and the high 109.25.
    for (int p : {0, 7, 29}) {
        EXPECT_EQ(prices["close"][p].number, bar_close(p)) << p;
        EXPECT_EQ(prices["high"][p].number, bar_high(p)) << p;
    }
    EXPECT_EQ(parse_json(barwise({"run", "MACD", "--format", "json"}).out)["placement"].text, "own_pane");

    // A tick source has only its one price.
    Json t = parse_json(barwise({"run", "MVA", "--data", fixture("ticks.csv"), "--format", "json"}).out);
    // Counts the members rather than looking for the absent ones: close alone, without an open,
    // high or low as null.
    EXPECT_EQ(t["prices"].members.size(), 1u);
    ASSERT_EQ(t["prices"]["close"].items.size(), 12u);
    EXPECT_EQ(t["prices"]["close"][5].number, tick_price(5));
}

// The text between the first `open` and the next `close` after it.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    // Gives "" when either mark is missing, which looks the same as two marks with nothing between
    // them; the callers compare the result with a text that is not empty. The search for close
    // begins behind open, so the two marks may overlap in their characters.
    const auto start = text.find(open);
    if (start == std::string::npos) return "";
    const auto end = text.find(close, start + open.size());
    return end == std::string::npos ? "" : text.substr(start + open.size(), end - start - open.size());
}

TEST(Cli, ChartPageHoldsTheJsonDocumentTheLibraryAndItsLicence) {
    // A name that would end the page's script elements if it were not escaped.
    const std::vector<std::string> args{"--data", fixture("bars.csv"), "--name", "</script><b>&"};
    // The two runs share their data and name and differ only in what they write, so the document
    // inside the page can be compared with the one printed by run.
    std::vector<std::string> chart{"chart", "MVA", "--out", "-"}, run{"run", "MVA", "--format", "json"};
    chart.insert(chart.end(), args.begin(), args.end());
    run.insert(run.end(), args.begin(), args.end());
    Result page = barwise(chart);
    ASSERT_EQ(page.status, 0) << page.err;
    Result json = barwise(run);
    ASSERT_EQ(json.status, 0) << json.err;

    // In the title the name is escaped as HTML, while in the data element it is escaped as JSON.
    // Each place has its own rule, and both are checked.
    EXPECT_EQ(between(page.out, "<title>", "</title>"), "MVA(&lt;/script&gt;&lt;b&gt;&amp;.close,7)");
    // Four scripts: the licence, the library, the data and the page's own; none ended early.
    int closings = 0;
    // Counts end tags by their beginning, without the ">", since a browser ends a script element
    // at "</script" followed by a space as well. A name copied into the page as it is would add to
    // the four.
    for (auto at = page.out.find("</script"); at != std::string::npos; at = page.out.find("</script", at + 1))
        ++closings;
    EXPECT_EQ(closings, 4);
    EXPECT_NE(page.out.find("Apache License"), std::string::npos);
    EXPECT_NE(page.out.find("LightweightCharts"), std::string::npos);

    // The data is the JSON document itself, with "<" written as an escape.
    const std::string data =
        between(page.out, "<script type=\"application/json\" id=\"barwise-data\">\n", "\n</script>");
    std::string unescaped;
    // Undoes the one escape the page adds: six characters of the data become "<" and the others
    // are copied one by one. Other escapes are left alone because they belong to the document
    // itself and stand in json.out too.
    for (std::size_t i = 0; i < data.size();) {
        const bool escape = data.compare(i, 6, "\\u003c") == 0;
        unescaped += escape ? '<' : data[i];
        i += escape ? 6 : 1;
    }
    EXPECT_EQ(unescaped, json.out);
}

TEST(Cli, ChartWritesItsFileOrSaysWhyNot) {
    const std::string dir = temp_path("chart_dir");
    ASSERT_EQ(std::system(("mkdir -p " + shell_quoted(dir)).c_str()), 0);
    // By default the page is named after the indicator, in the current directory; its path is printed.
    Result r = barwise({"chart", "bb", "--data", fixture("bars.csv")}, "cd " + shell_quoted(dir) + " &&");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "bb.html\n");
    EXPECT_NE(read_file(dir + "/bb.html").find("<title>BB("), std::string::npos);

    // The directory "missing" was not made, so the file cannot be opened. The command reports that
    // instead of creating directories.
    Result unwritable = barwise({"chart", "MVA", "--data", fixture("bars.csv"), "--out", dir + "/missing/x.html"});
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_NE(unwritable.err.find("cannot write the chart"), std::string::npos) << unwritable.err;
    Result unknown = barwise({"chart", "NOSUCH", "--out", dir + "/x.html"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("no indicator"), std::string::npos) << unknown.err;
}

// ------------------------------------------------------------------ bad input, hardened

std::string bad(const std::string& name) { return fixture("bad/" + name); }

// "YYYY-MM-DD" of the day that many days after 2000-01-01.
std::string date_text_of_day(int day) { return format_date(fields_to_date(2000, 1, 1) + day).substr(0, 10); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The input that the hardening of the reader and the options answers: each
// either read as written or refused with a clear message and its status.
TEST(Cli, HardenedInputIsReadOrRefusedCleanly) {
    // A row of the table below: err may be empty when nothing particular is expected on stderr,
    // and check is left null when status and messages say enough.
    struct Case {
        std::string what;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> err;                     // each must appear on stderr
        std::function<void(const Result&)> check = nullptr;  // what else the run must show
    };
    const std::string ticks = fixture("ticks.csv"), bars = fixture("bars.csv");
    // A cell of the CSV output; "?" where there is none, so that a wrong run fails its case and not the test.
    auto cell = [](const Result& r, std::size_t row, std::size_t column) -> std::string {
        // Row 0 is the header, so cell(r, 2, 1) is the date of period 1, and column 2 is the first
        // series.
        auto rows = csv_rows(r.out);
        return row < rows.size() && column < rows[row].size() ? rows[row][column] : "?";
    };
    // Status 0 means read as written, 1 an indicator that stopped, 2 refused. Where a literal is
    // split after a hex escape, as in "a\xFF" "b", the b would otherwise be taken as another digit
    // of the escape. Size limits on stderr make sure that long input, or the whole help text, is
    // not printed back.
    const std::vector<Case> cases{
        // A fraction past the millisecond is dropped, never rounded into the next second.
        {"long fraction", {"run", "MVA", "--data", bad("long_fraction.csv"), "--param", "N=1"}, 0, {},
         [&](const Result& r) { EXPECT_EQ(cell(r, 2, 1), "2024-03-01 13:05:00.999"); }},
        {"plus minus", {"run", "MVA", "--data", bad("plus_minus.csv")}, 2,
         {"plus_minus.csv:3:", "close is not a number: \"+-5\""}},
        {"beyond the magnitude limit", {"run", "MVA", "--data", bad("huge_prices.csv"), "--price", "median"}, 2,
         {"huge_prices.csv:2:", "larger in magnitude than 1e+100"}},
        // 1e-400 reads as 0 and 10^-310 as a subnormal, as strtod reads them.
        {"underflow", {"run", "MVA", "--data", bad("tiny_numbers.csv"), "--param", "N=1"}, 0, {},
         [&](const Result& r) {
             EXPECT_EQ(cell(r, 2, 2), "0");
             // Read back with strtod because stod may throw for a value this small, which is below
             // the normal range of a double.
             EXPECT_EQ(std::strtod(cell(r, 3, 2).c_str(), nullptr), 1e-310);
         }},
        {"timeout nan", {"run", "MVA", "--timeout", "nan"}, 2, {"--timeout", "above 0"}},
        {"timeout inf", {"run", "MVA", "--timeout", "inf"}, 2, {"--timeout", "above 0"}},
        {"pip size nan", {"run", "MVA", "--pip-size", "nan"}, 2, {"--pip-size", "above 0"}},
        {"pip size inf", {"run", "MVA", "--pip-size", "inf"}, 2, {"--pip-size", "above 0"}},
        {"parameter twice", {"run", "MVA", "--param", "N=7", "--param", "N=8"}, 2,
         {"parameter N of MVA is given twice"}},
        {"parameter twice, other case", {"run", "MVA", "--param", "N=7", "--param", "n=8"}, 2,
         {"parameter N of MVA is given twice"}},
        {"volume without volume", {"run", "MVA", "--data", bad("no_volume.csv"), "--price", "volume"}, 2,
         {"--price volume", "no volume"}},
        {"price over ticks", {"run", "MVA", "--data", ticks, "--price", "high"}, 2, {"--price high", "ticks"}},
        {"unknown zone", {"run", "MVA", "--tz", "Nowhere/Atlantis"}, 2, {"--tz", "\"Nowhere/Atlantis\""}},
        {"empty file name", {"run", "MVA", "--data", ""}, 2, {"--data", "empty"}},
        {"directory", {"run", "MVA", "--data", fixture("bad")}, 2, {"is a directory"}},
        // A field is quoted cut to a few dozen characters.
        {"long field",
         {"run", "MVA", "--data", write_temp("long_field.csv", "date,close\n2024-03-01," + std::string(5000, '7') + "x\n")},
         2, {"long_field.csv:2:", "(5001 characters)"},
         [](const Result& r) { EXPECT_LT(r.err.size(), 300u) << r.err; }},
        {"invalid UTF-8 in names", {"run", "MVA", "--format", "json", "--name", "a\xFF" "b", "--instrument", "\xC3("}, 0,
         {}, [](const Result& r) {
             Json doc;
             // Json is declared outside so that it can be used after the check. The assertion
             // returns from this lambda only, and the cases that follow still run.
             ASSERT_NO_THROW(doc = parse_json(r.out)) << r.out;
             EXPECT_EQ(doc["source"]["name"].text, "a\xEF\xBF\xBD" "b");
             // 0xC3 opens a sequence of two bytes and "(" cannot be the second. Only the 0xC3
             // becomes the replacement character U+FFFD, written EF BF BD, and the bracket stays.
             EXPECT_EQ(doc["source"]["instrument"].text, "\xEF\xBF\xBD(");
             EXPECT_FALSE(contains(r.out, "\xFF"));
         }},
        {"a line end in a name",
         {"run", "ASI", "--data", bad("swing_overflow.csv"), "--pip-size", "1e-300", "--name", "two\nlines"}, 1,
         {"ASI(two\\nlines) stopped: "},
         [](const Result& r) { EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err; }},
        {"OBOS past its averages' bound", {"run", "OBOS", "--param", "PERIOD=10001"}, 1,
         {"stopped: The number of periods must be from 1 to 10000"},
         [](const Result& r) { EXPECT_FALSE(contains(r.err, "EMA")) << r.err; }},
        {"pip size 0", {"run", "MVA", "--pip-size", "0"}, 2, {"--pip-size", "must be a number above 0"},
         [](const Result& r) { EXPECT_LT(r.err.size(), 200u) << r.err; }},
        {"timeout 0", {"run", "MVA", "--timeout", "0"}, 2, {"--timeout", "must be a number above 0"},
         [](const Result& r) { EXPECT_LT(r.err.size(), 200u) << r.err; }},
        {"the last date there is", {"run", "MVA", "--data", bad("last_date.csv"), "--param", "N=1"}, 0, {},
         [&](const Result& r) { EXPECT_EQ(cell(r, 1, 1), "9999-12-31 23:59:59.9"); }},
        // No second, minute or hour past its last: refused, not moved on to the next.
        {"second 60", {"run", "MVA", "--data", bad("second_60.csv")}, 2, {"second_60.csv:3:", "not a date"}},
        {"minute 60", {"run", "MVA", "--data", bad("minute_60.csv")}, 2, {"minute_60.csv:3:", "not a date"}},
        {"hour 24", {"run", "MVA", "--data", bad("hour_24.csv")}, 2, {"hour_24.csv:3:", "not a date"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = barwise(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const auto& part : c.err) EXPECT_TRUE(contains(r.err, part)) << part << " in\n" << r.err;
        // Only a refusal must leave stdout empty. A run that stopped with status 1 may have
        // printed the rows it computed up to then.
        if (c.status == 2) {
            EXPECT_EQ(r.out, "");
        }
        if (c.check) c.check(r);
    }
}

TEST(Cli, ALongLineIsRefusedWithoutReadingItWhole) {
    // A line past 1 MiB, and a pipe that never ends a line: both refused at line 1
    // once the limit is passed; the pipe is fed far more than the limit.
    const std::string long_line = write_temp("long_line.csv", std::string((1 << 20) + 10, '1') + "\n");
    // The process number in the name keeps two test runs at the same time from sharing one pipe.
    const std::string fifo = temp_path("endless_" + std::to_string(getpid()));
    // mkfifo fails when the name exists, for example after a run that was broken off.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening the pipe for writing waits until the command opens it for reading, so the feeder
    // runs in the background and the command follows after the semicolon. The zeros hold no line
    // end. When the command gives up early, the feeder's write fails, and its message is
    // discarded.
    const std::string feeder = "(head -c 200000000 /dev/zero > " + shell_quoted(fifo) + " 2>/dev/null &);";
    // The first element spells out the tuple type so that the list has one element type; the
    // second is then converted to it. Both inputs have to end in the same message.
    for (const auto& [what, data, environment] :
         {std::tuple<std::string, std::string, std::string>{"long line", long_line, ""}, {"endless pipe", fifo, feeder}}) {
        SCOPED_TRACE(what);
        Result r = barwise({"run", "MVA", "--data", data}, environment);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, ":1: line longer than 1048576 bytes")) << r.err.substr(0, 300);
        // The line itself is not quoted in the message.
        EXPECT_LT(r.err.size(), 500u);
    }
    std::remove(fifo.c_str());
}

TEST(Cli, AStopDuringTheReplayLeavesTheRowsOfTheBatchRun) {
    // ASI's limit move of 300 pips of 1e-300 overflows at period 3, whose range is 1e11:
    // the batch run stops there, and so does the replay, which must not show the
    // value the open of period 3 gave before the bar reached its high.
    std::vector<std::string> args{"run", "ASI", "--data", bad("swing_overflow.csv"), "--pip-size", "1e-300"};
    Result batch = barwise(args);
    args.push_back("--stream");
    Result stream = barwise(args);
    EXPECT_EQ(batch.status, 1) << batch.err;
    EXPECT_EQ(stream.status, 1) << stream.err;
    auto batch_rows = csv_rows(batch.out), stream_rows = csv_rows(stream.out);
    // The header and five periods: the batch run prints rows for the whole file, with empty cells
    // from the stop on. The replay has not yet reached the fifth bar when it stops, so it prints
    // one row fewer.
    ASSERT_EQ(batch_rows.size(), 6u);
    ASSERT_EQ(stream_rows.size(), 5u);
    // rows[4] is period 3, the one at which the indicator stops; its cell must be empty.
    EXPECT_EQ(batch_rows[4].at(2), "");
    // The loop runs over the shorter output: the replay's rows must be the beginning of the batch
    // run's.
    for (std::size_t row = 0; row < stream_rows.size(); ++row) EXPECT_EQ(stream_rows[row], batch_rows[row]) << row;
}

TEST(Cli, NumbersReadAsStrtodReadsThem) {
    // Decimals of every length up to 24 digits, the dot anywhere, signs, exponents:
    // each read exactly as strtod reads it (MVA of 1 prints the close back).
    std::mt19937_64 random(17);
    std::vector<std::string> numbers{"0", "-0", "+7", "0.1", "0.3", "9007199254740993", "18446744073709551615",
                                     "9.99e99", "4.9e-324", "123456789012345678901234", "-.5", "5e-1"};
    // The fixed seed and the generator's specified sequence make the same numbers in each run, so
    // a failure can be repeated. The count includes the chosen values above.
    while (numbers.size() < 2000) {
        std::string digits;
        const int count = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + random() % 10);
        // A position from 0 to the number of digits. The two ends leave a whole number; in between
        // the dot is inserted, so "12345" with position 2 becomes "12.345".
        const std::size_t dot = random() % (digits.size() + 1);
        if (dot > 0 && dot < digits.size()) digits.insert(dot, ".");
        numbers.push_back((random() % 3 == 0 ? "-" : "") + digits);
    }
    std::string file = "date,close\n";
    // Each number gets a day of its own because dates have to rise from row to row: number 0 is on
    // 2000-01-01 and number 1999 on 2005-06-22.
    for (std::size_t i = 0; i < numbers.size(); ++i)
        file += date_text_of_day(static_cast<int>(i)) + "," + numbers[i] + "\n";
    Result r = barwise({"run", "MVA", "--data", write_temp("numbers.csv", file), "--param", "N=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = csv_rows(r.out);
    ASSERT_EQ(rows.size(), numbers.size() + 1);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // strtod is used on both sides. The list has 4.9e-324, for which stod may throw.
        const double expected = std::strtod(numbers[i].c_str(), nullptr);
        const double read = std::strtod(rows[i + 1].at(2).c_str(), nullptr);
        // 0 and -0 compare equal, so a lost sign on "-0" would not show in the comparison below.
        EXPECT_EQ(std::signbit(read), std::signbit(expected)) << numbers[i];
        // Exact equality holds only if the command reads each number to the nearest double and
        // prints enough digits to get it back.
        EXPECT_EQ(read, expected) << numbers[i] << " read as " << rows[i + 1].at(2);
    }
}

// A file of many blocks' worth of hourly bars: row p (line p + 2) closes at
// (100000 + p) / 1000 cut to p % 4 + 1 decimals (at most 3), its high the
// close with a 1 after it; with a CRLF line among the rows and a blank line
// after row 9000 (so row p is on line p + 2 up to there, p + 3 past it).
std::string many_rows(int rows) {
    std::string file = "date,open,high,low,close,volume\n";
    for (int p = 0; p < rows; ++p) {
        // Six digits as long as p stays below 900000, so the first three are the whole part and
        // the rest are decimals.
        const std::string digits = std::to_string(100000 + p);
        // For p = 12345 the digits are 112345 and p % 4 is 1, so two decimals are taken: 112.34.
        // When p % 4 is 3, four are asked for and substr gives the three there are.
        const std::string close = digits.substr(0, 3) + "." + digits.substr(3, 1 + p % 4);
        file += format_date(fields_to_date(2024, 1, 1) + p / 24.0) + "," + close + "," + close + "1," + close + "," +
                close + "," + std::to_string(p) + (p == 777 ? "\r\n" : "\n");
        // The line holds spaces only. The reader skips it but counts it, which moves the line
        // numbers of the later rows by one.
        if (p == 9000) file += "   \n";
    }
    return file;
}

TEST(Cli, RowsReadOnSeveralThreadsReadAsOnOne) {
    constexpr int kRows = 40000;  // about 2 MB: several blocks of lines
    const std::string file = many_rows(kRows);
    // Reads the text in this process instead of running the command, so that the number of threads
    // can be chosen and an error arrives as an exception with its exact message.
    auto read = [&](const std::string& text, unsigned threads) {
        std::istringstream in(text);
        return read_csv(in, "many.csv", {}, text.size(), threads);
    };
    // The result on one thread is checked against numbers known from many_rows first and then
    // serves as the expectation for the other thread counts.
    const auto one = read(file, 1);
    ASSERT_EQ(one->size(), kRows);
    // The file's own numbers: row 12345 closes at 112.345 cut to 2 decimals, row 12346's high is "112.3461".
    EXPECT_EQ(one->close()[12345], 112.34);
    EXPECT_EQ(one->high()[12346], 112.3461);
    EXPECT_EQ(one->volume()[kRows - 1], kRows - 1);
    // Three decimals in the longest closes and one more in their highs. The rows with most
    // decimals are spread over the whole file, so each block has to contribute to this count.
    EXPECT_EQ(one->info().precision, 4);
    EXPECT_EQ(one->info().bar_size, "H1");
    for (unsigned threads : {2u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        const auto many = read(file, threads);
        ASSERT_EQ(many->size(), one->size());
        EXPECT_EQ(many->info().precision, one->info().precision);
        EXPECT_EQ(many->info().bar_size, one->info().bar_size);
        for (int p = 0; p < kRows; ++p) {
            // Assertions rather than expectations: a block put in the wrong place would otherwise
            // report tens of thousands of rows.
            ASSERT_EQ(many->date(p), one->date(p)) << p;
            ASSERT_EQ(many->open()[p], one->open()[p]) << p;
            ASSERT_EQ(many->high()[p], one->high()[p]) << p;
            ASSERT_EQ(many->low()[p], one->low()[p]) << p;
            ASSERT_EQ(many->close()[p], one->close()[p]) << p;
            ASSERT_EQ(many->volume()[p], one->volume()[p]) << p;
        }
    }

    // What cannot be read fails at its own line, wherever the blocks end, and
    // the first such line in the file is the one named.
    auto line_of_row = [](int p) { return p + 2 + (p > 9000); };
    // Works on a copy, so the table below can build each damaged text from the same file, and
    // calls can be nested to damage two rows.
    auto replace_row = [&](std::string text, int p, const std::string& row) {
        std::size_t at = 0;
        for (int line = 1; line < line_of_row(p); ++line) at = text.find('\n', at) + 1;
        return text.replace(at, text.find('\n', at) - at, row);
    };
    struct Case {
        std::string what, text, message;
    };
    // The date the last row has anyway. With it the row keeps its order, and high below low is the
    // only thing wrong with it.
    const std::string late = format_date(fields_to_date(2024, 1, 1) + 39999 / 24.0);
    const Case cases[] = {
        {"a bad number in a late block", replace_row(file, 30000, "2030-01-01,1,2,1,x,1"),
         "many.csv:30003: close is not a number: \"x\""},
        {"the first of two bad rows", replace_row(replace_row(file, 31000, "2030-01-01,1,2,1,y,1"), 20000, "2030-01-01,1"),
         "many.csv:20003: 2 fields where the header has 6"},
        {"a date going back", replace_row(file, 25000, "2024-01-01,1,2,1,1,1"),
         "many.csv:25003: date 2024-01-01 00:00:00 is not later than the date on line 25002"},
        {"a date going back past the blank line", replace_row(file, 9001, "2024-01-01,1,2,1,1,1"),
         "many.csv:9004: date 2024-01-01 00:00:00 is not later than the date on line 9002"},
        {"the last row", replace_row(file, kRows - 1, late + ",1,0,1,1,1"), "many.csv:40002: high 0 is below low 1"},
        {"a line without end after the rows", file + std::string((1 << 20) + 1, '7'),
         "many.csv:40003: line longer than 1048576 bytes"},
        {"a long line among the rows", replace_row(file, 35000, std::string((1 << 20) + 1, '7')),
         "many.csv:35003: line longer than 1048576 bytes"},
    };
    for (const Case& c : cases)
        for (unsigned threads : {1u, 8u}) {
            // Each damaged text is read on one thread and on eight, with the same message
            // expected: where the blocks end must not show in what the user is told.
            SCOPED_TRACE(c.what + " on " + std::to_string(threads));
            try {
                read(c.text, threads);
                ADD_FAILURE() << "read without error";
            } catch (const InputError& e) {
                // The whole message is compared, line number included. An exception of another
                // type is not caught here and fails the test by itself.
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
}

// Rows with a note of thousands of characters, so that a block of lines
// holds a few dozen of them and a file of some hundred rows has blocks that
// begin at many places: row p (line p + 2) is dated p hours after 2024-01-01
// and closes at p, its note 2,000 to 10,000 characters long.
std::vector<std::string> noted_rows(int count) {
    // The note's length is 2000 plus p * 7919 % 8000: 2000 for p = 0, then 9919 and 9838. As 7919
    // and 8000 have no common factor, no two of a few hundred rows are equally long, and the block
    // boundaries fall at ever different places in a row.
    std::vector<std::string> rows;
    for (int p = 0; p < count; ++p)
        rows.push_back(format_date(fields_to_date(2024, 1, 1) + p / 24.0) + "," + std::to_string(p) + "," +
                       std::string(2000 + static_cast<std::size_t>(p) * 7919 % 8000, 'n') + "\n");
    return rows;
}

std::string noted_file(const std::vector<std::string>& rows) {
    std::string file = "date,close,note\n";
    for (const std::string& row : rows) file += row;
    return file;
}

std::shared_ptr<PriceData> read_text(const std::string& text, unsigned threads) {
    // The size is passed along because a stream does not tell it. The name "notes.csv" is the one
    // the expected messages begin with.
    std::istringstream in(text);
    return read_csv(in, "notes.csv", {}, text.size(), threads);
}

TEST(Cli, EveryRowOfAFileOfManyBlocksIsReadWhole) {
    const std::vector<std::string> rows = noted_rows(240);  // about 1.4 MB
    const std::string file = noted_file(rows);
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        const auto data = read_text(file, threads);
        ASSERT_EQ(data->size(), 240);
        for (int p = 0; p < 240; ++p) {
            // The close of row p is p itself, so a row that was lost, doubled or put in the wrong
            // place shows at once, with its number.
            ASSERT_EQ(data->close()[p], p) << p;
            ASSERT_EQ(data->date(p), fields_to_date(2024, 1, 1) + p / 24.0) << p;
        }
    }
    // A row cut anywhere would read as a short row: the last row's line, past every block, is counted right.
    std::vector<std::string> short_last = rows;
    short_last.back() = "2030-01-01\n";
    for (unsigned threads : {1u, 8u}) {
        try {
            read_text(noted_file(short_last), threads);
            ADD_FAILURE() << "read without error on " << threads;
        } catch (const std::exception& e) {  // an InputError, or whatever else is thrown
            EXPECT_EQ(std::string(e.what()), "notes.csv:241: 1 fields where the header has 3") << threads;
        }
    }
}

TEST(Cli, ADateGoingBackIsRefusedAtItsLineOnTheFirstRowOfAnyBlock) {
    // Row p dated before every other, for each p: the first row of every block among them.
    const std::vector<std::string> rows = noted_rows(240);
    // Begins at 1, since row 0 has no row before it to be compared with. A block's first row has
    // to be compared with the last row of the block before, which a check inside each block alone
    // would miss; trying each p reaches those rows without knowing where the blocks end.
    for (int p = 1; p < 240; ++p) {
        std::vector<std::string> back = rows;
        // Replaces the text up to the first comma, which is the date; the close and the note stay.
        back[static_cast<std::size_t>(p)].replace(0, back[static_cast<std::size_t>(p)].find(','), "2023-12-31");
        const std::string text = noted_file(back);
        const std::string expected = "notes.csv:" + std::to_string(p + 2) +
                                     ": date 2023-12-31 00:00:00 is not later than the date on line " +
                                     std::to_string(p + 1);
        for (unsigned threads : {1u, 8u}) {
            try {
                read_text(text, threads);
                ADD_FAILURE() << "row " << p << " read without error on " << threads;
            } catch (const std::exception& e) {  // an InputError, or whatever else is thrown
                EXPECT_EQ(std::string(e.what()), expected) << "row " << p << " on " << threads;
            }
        }
    }
}

TEST(Cli, TheWrittenDatesAreTheFrameworksDatesWithTheirMilliseconds) {
    // Dates a random step apart (a few milliseconds to a few days, so that rows
    // share a day or do not, and some fall on a half millisecond), from 1900 to
    // past 9000; each written as the framework writes its whole second,
    // followed by the milliseconds that llround gives, trailing zeros dropped.
    std::mt19937_64 random(5);
    auto data = PriceData::ticks(SourceInfo{});
    double date = fields_to_date(1900, 1, 1);
    while (data->size() < 20000) {
        // Steps in milliseconds: one, half a second, just under a second, a second, an hour, a day
        // and three days. Divided by 86,400,000 they become the days that dates are counted in.
        const long long steps[] = {1, 500, 999, 1000, 3'600'000, 86'400'000, 3 * 86'400'000LL};
        date += (static_cast<double>(steps[random() % 7]) + (random() % 4 == 0 ? 0.5 : 0)) / 86'400'000.0;
        // Happens once, at the 10000th date. Steps of at most three days cannot have come near the
        // year 9000 by then, nor can they pass 9999 afterwards, so the dates keep rising and stay
        // in range.
        if (data->size() == 10000) date = fields_to_date(9000, 6, 30, 23, 59, 59);
        data->append_tick(date, 1);
    }
    Engine engine;
    HostedInstance& mva = engine.create("MVA", data);
    ASSERT_TRUE(mva.recalculate());
    std::ostringstream out;
    // Written straight to a string in this process, without a file or a command, so that dates can
    // be used that lie between two milliseconds.
    write_csv(out, mva, *data, false, Concealer{});
    const auto rows = csv_rows(out.str());
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(data->size()) + 1);
    for (int p = 0; p < data->size(); ++p) {
        const long long ms = std::llround(data->date(p) * 86'400'000.0);
        // Rounds down below zero as well, where the division alone rounds towards zero: -1500 ms
        // gives -1 - 1 = -2 seconds, which leaves a fraction of +500.
        const long long seconds = ms / 1000 - (ms % 1000 < 0);
        std::string expected = format_date(seconds_to_ole(seconds));
        // A date on a whole second has no dot at all.
        if (const long long fraction = ms - seconds * 1000) {
            // Adding 1000 keeps the leading zeros: 50 ms gives "1050", then "050", then "05" once
            // the last zero is dropped. The loop that drops zeros ends because the fraction is not
            // 0.
            std::string digits = std::to_string(1000 + fraction).substr(1);
            while (digits.back() == '0') digits.pop_back();
            expected += "." + digits;
        }
        ASSERT_EQ(rows[static_cast<std::size_t>(p) + 1].at(1), expected) << p;
        // The function that writes a single date must agree with what write_csv put in the row.
        ASSERT_EQ(date_text(data->date(p)), expected) << p;
    }
}

// ------------------------------------------------------------------ several indicators in one run

// The columns of a CSV output by header name.
std::map<std::string, std::vector<std::string>> csv_columns(const std::string& text) {
    std::map<std::string, std::vector<std::string>> columns;
    auto rows = csv_rows(text);
    if (rows.empty()) return columns;
    // Cells are added under their header's name from the top down, so index p of a column is
    // period p. The second bound leaves out cells that a short row lacks, and two equal headers
    // would share one column.
    for (std::size_t row = 1; row < rows.size(); ++row)
        for (std::size_t i = 0; i < rows[0].size() && i < rows[row].size(); ++i)
            columns[rows[0][i]].push_back(rows[row][i]);
    return columns;
}

TEST(Cli, SeveralIndicatorsPrintTheColumnsOfTheirOwnRuns) {
    const std::string bars = fixture("bars.csv");
    // The prefix before the colon picks the indicator a parameter is for and, like the identifier
    // itself, is matched without regard to case.
    Result both = barwise({"run", "MVA", "RSI", "--data", bars, "--param", "MVA:N=5", "--param", "rsi:N=4"});
    ASSERT_EQ(both.status, 0) << both.err;
    // Checked before the columns are looked up: the map's [] makes an empty column for an unknown
    // name, and two empty columns would compare equal.
    EXPECT_EQ(csv_rows(both.out).at(0), (std::vector<std::string>{"period", "date", "MVA:MVA", "RSI:RSI"}));
    auto columns = csv_columns(both.out);
    auto mva = csv_columns(barwise({"run", "MVA", "--data", bars, "--param", "N=5"}).out);
    auto rsi = csv_columns(barwise({"run", "RSI", "--data", bars, "--param", "N=4"}).out);
    EXPECT_EQ(columns["MVA:MVA"], mva["MVA"]);
    EXPECT_EQ(columns["RSI:RSI"], rsi["RSI"]);
    EXPECT_EQ(columns["date"], mva["date"]);
    // On one thread, and replayed as a live feed: the same text.
    std::vector<std::string> args{"run", "MVA", "RSI", "--data", bars, "--param", "MVA:N=5", "--param", "rsi:N=4"};
    // The same run once on a single thread and once as a replay; neither may change a byte of the
    // output.
    for (const std::vector<std::string>& more : {std::vector<std::string>{"--jobs", "1"}, {"--stream"}}) {
        auto with = args;
        with.insert(with.end(), more.begin(), more.end());
        EXPECT_TRUE(barwise(with).out == both.out) << more[0];
    }
    // JSON: the documents of the runs, in order.
    Result json = barwise({"run", "MVA", "RSI", "--data", bars, "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    Json docs = parse_json(json.out);
    ASSERT_EQ(docs.items.size(), 2u);
    EXPECT_EQ(docs[0]["indicator"].text, "MVA");
    EXPECT_EQ(docs[1]["indicator"].text, "RSI");
    // Each document stands in the array exactly as its own run prints it, so it can be found as a
    // plain piece of text.
    EXPECT_TRUE(json.out.find(barwise({"run", "RSI", "--data", bars, "--format", "json"}).out) != std::string::npos);
}

TEST(Cli, AllRunsEveryIndicatorWithoutAServerAsItsOwnRunDoes) {
    Result all = barwise({"run", "all"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_TRUE(barwise({"run", "all", "--jobs", "3"}).out == all.out);
    auto columns = csv_columns(all.out);
    Engine engine;
    int runs = 0;
    for (const Declaration* d : engine.declarations()) {
        const bool server = engine.module_of(*d)->traits.contract_exception == kServerDataModuleTraits.contract_exception;
        // The colon is part of the prefix, so that "EW:" does not match the columns of EWN.
        const std::string prefix = d->identifier() + ":";
        const bool present = std::any_of(columns.begin(), columns.end(),
                                         [&](const auto& c) { return c.first.starts_with(prefix); });
        SCOPED_TRACE(d->identifier());
        // One that needs a server, or shows a text alone, is left out; the others print what their own runs do.
        if (server || engine.module_of(*d)->traits.status_is_output) {
            EXPECT_FALSE(present);
            continue;
        }
        // A process per indicator: its own output is the expectation for its columns in the common
        // table.
        auto own = csv_columns(barwise({"run", d->identifier()}).out);
        for (const auto& [name, values] : own) {
            if (name == "period" || name == "date") continue;
            // Rows that another indicator adds past the newest bar are empty here.
            std::vector<std::string> column = columns[prefix + name];
            // A column absent from the common table is made empty by the lookup above and fails
            // here, before the iterator arithmetic below relies on its length.
            ASSERT_GE(column.size(), values.size()) << name;
            EXPECT_TRUE(std::all_of(column.begin() + static_cast<long>(values.size()), column.end(),
                                    [](const std::string& cell) { return cell.empty(); }))
                << name;
            // Cuts the rows that were just found to be empty, so that the two columns can be
            // compared as a whole.
            column.resize(values.size());
            EXPECT_EQ(column, values) << name;
        }
        ++runs;
    }
    // Makes sure that the loop compared something; if the conditions above left out nearly
    // everything, the test would pass without it.
    EXPECT_GT(runs, 30);
}

TEST(Cli, SeveralIndicatorsRefuseWhatIsUnclear) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Everything here is refused with status 2 and an empty stdout, also when one of the two
    // indicators named is fine: no part of the run is printed.
    const Case cases[] = {
        {{"run", "MVA", "mva"}, "indicator MVA is named twice"},
        {{"run", "MVA", "RSI", "--param", "N=3"}, "with several indicators, write ID:NAME=VALUE"},
        {{"run", "MVA", "RSI", "--param", "EMA:N=3"}, "EMA is not run"},
        {{"run", "MVA", "RSI", "--param", "MVA:N=3", "--param", "MVA:n=4"}, "parameter N of MVA is given twice"},
        {{"run", "MVA", "NOSUCH"}, "no indicator \"NOSUCH\""},
        {{"run", "MVA", "RSI", "--follow"}, "--follow takes one indicator"},
        {{"run", "MVA", "RSI", "--jobs", "0"}, "--jobs"},
        {{"run", "MVA", "SHOWTIMETOEND"}, "SHOWTIMETOEND shows a text, not series: run it alone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Result r = barwise(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
        EXPECT_EQ(r.out, "");
    }
}


// The file of a header and one row without a line end after it: read as the
// same bytes through a pipe are, by every command that reads a file.
TEST(Cli, ALastRowWithoutItsLineEndIsRead) {
    const std::string one = write_temp("one_row.csv", "date,open,high,low,close\n2020-01-01,1,1,1,1");
    // With volume, which the volume indicators of run all need.
    const std::string one_with_volume =
        write_temp("one_row_volume.csv", "date,open,high,low,close,volume\n2020-01-01,1,1,1,1,5");
    // The pivot of that day, (102 + 97 + 100) / 3, is drawn from the one row.
    const std::string history =
        write_temp("one_row_history.csv", "date,open,high,low,close\n2024-03-01,99,102,97,100");
    // serve: the document the page draws, fetched while it serves.
    auto serve = [](const std::vector<std::string>& args) {
        std::vector<std::string> all{BARWISE_CLI};
        all.insert(all.end(), args.begin(), args.end());
        // The child's stderr goes to a file because only its stdout is on a pipe; it is read once
        // the child has ended, for the failure message.
        const std::string errors = temp_path("one_row_serve.err");
        testing::Child child(all, testing::ChildOptions{{}, false, errors});
        Result r;
        // The command prints the page's address as its first line once it serves, so waiting for
        // the line also waits for the port, which the system chose for "--port 0".
        const std::string url = child.first_line(30);
        if (url.starts_with("http://127.0.0.1:")) {
            // The prefix just compared is 17 characters long, so the port begins there; stoi stops
            // at the first character that is no digit. Without the address this block is skipped,
            // r.out stays empty and the case fails with the child's stderr.
            httplib::Client client("127.0.0.1", std::stoi(url.substr(17)));
            client.set_read_timeout(30);
            // The page is served before the instance is computed: "null" until it is.
            for (int tries = 0; tries < 500 && (r.out.empty() || r.out == "null\n"); ++tries) {
                if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                // A request that fails leaves r.out as it was, and the loop tries again. With 20
                // ms between them, 500 tries come to about ten seconds and the time the requests
                // take.
                if (auto document = client.Get("/data.json")) r.out = document->body;
            }
        }
        // serve runs until it is told to end. A child killed by the signal would give -1 from
        // exit_status, so the 0 expected below shows that it ended in order.
        child.send_signal(SIGTERM);
        r.status = child.exit_status(30);
        r.err = read_file(errors);
        return r;
    };
    struct Case {
        std::string what;
        std::vector<std::string> args;
        std::string out;  // must appear in the output
        bool served = false;
    };
    const Case cases[] = {
        {"run", {"run", "MVA", "--data", one, "--param", "N=1"}, "period,date,MVA\n0,2020-01-01 00:00:00,1\n"},
        {"run all", {"run", "all", "--data", one_with_volume}, "\n0,2020-01-01 00:00:00,"},
        {"the reference history",
         {"run", "PIVOT", "--data", fixture("bars.csv"), "--history", history, "--format", "json"},
         "\"start_price\":99.66666666666667,"},
        {"serve", {"serve", "MVA", "--data", one, "--param", "N=1", "--port", "0"},
         "\"dates\":[\"2020-01-01 00:00:00\"]", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both ways fill the same Result, so one set of checks serves the four cases.
        const Result r = c.served ? serve(c.args) : barwise(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, c.out)) << r.out.substr(0, 400);
    }
}


// Server data that does not come, from a server that never answers or one
// that answers too late: the run ends at the time-out given, with its message
// and what was computed, not a second later.
TEST(Cli, AWaitForServerDataEndsAtItsTimeOut) {
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    // Its answer would come after 20 seconds, far past the 1 second the run waits. The session is
    // the one the run sends, so the delay is what keeps the data away.
    server::MarketSummaryServer late(server::Options{.sessions = {"late-session"}, .knobs = {.delay_ms = 20'000}});
    const int late_port = late.start();
    for (const auto& [what, port] : {std::pair<std::string, int>{"silent", silent.port()}, {"late", late_port}}) {
        SCOPED_TRACE(what);
        // The steady clock does not jump when the system's time is set, which matters for a bound
        // of under two seconds.
        const auto start = std::chrono::steady_clock::now();
        const Result r = barwise({"run", "real volume", "--format", "json", "--timeout", "1", "--property",
                                  std::string(trading_property::kServerAddress) + "=127.0.0.1," + std::to_string(port)},
                                 std::string(kSessionEnvironment) + "=late-session");
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_TRUE(contains(r.err, "no answer with the data it waits for within 1 s")) << r.err;
        EXPECT_FALSE(parse_json(r.out)["complete"].boolean);
        // The time-out and the command's own start and end; a second more is the fault.
        EXPECT_LT(took.count(), 1.8);
    }
}

// ------------------------------------------------------------------ the command for people

// Where each part of a command's answer goes, and what it says: the result
// alone on stdout, the words a person needs on stderr, and the exit status.
TEST(Cli, CommandLinesAnswerOnTheRightStreamWithTheWordsThatMatter) {
    struct Case {
        std::string what;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out, err;  // each must appear; an empty list: the stream is empty
        std::function<void(const Result&)> check = nullptr;
    };
    const std::string bars = fixture("bars.csv");
    // Each case names what must be on stdout and what on stderr, and an empty list is a check of
    // its own: with {} for stderr, a stray warning fails the case. The cases without "--data" run
    // over the embedded sample.
    const std::vector<Case> cases{
        // Each indicator has a JSON document, one that draws nothing too; its CSV stays empty.
        {"json of an indicator that draws nothing", {"run", "NEWS", "--format", "json"}, 0, {"\"indicator\":\"NEWS\""},
         {}, [](const Result& r) {
             Json doc;
             ASSERT_NO_THROW(doc = parse_json(r.out)) << r.out;
             EXPECT_EQ(doc["series"].items.size(), 0u);
             // The sample's own 3000 closes: the prices are in the document although the indicator
             // adds no series.
             EXPECT_EQ(doc["prices"]["close"].items.size(), 3000u);
         }},
        {"csv of an indicator that draws nothing", {"run", "NEWS"}, 0, {}, {}},
        // The version, and commands that are not there.
        {"version", {"--version"}, 0, {"barwise " BARWISE_VERSION "\n"}, {}},
        {"a mistyped command", {"rn", "MVA"}, 2, {},
         {"no command \"rn\"", "did you mean run?", "list, describe, run, chart or serve"}},
        {"a word that is no command", {"plot", "MVA"}, 2, {}, {"no command \"plot\"", "list, describe, run, chart or serve"},
         [](const Result& r) { EXPECT_FALSE(contains(r.err, "did you mean")) << r.err; }},
        {"no command", {}, 2, {}, {"a command is required: list, describe, run, chart or serve"}},
        // An indicator by another of its names, or mistyped.
        {"another name's initials", {"run", "SMA"}, 2, {},
         {"no indicator \"SMA\"", "did you mean MVA (Simple Moving Average)", "SMMA (Smoothed Moving Average)"}},
        {"two letters swapped", {"describe", "MCAD"}, 2, {}, {"did you mean MACD (Moving Average Convergence/Divergence)?"}},
        {"a word of a name, misspelt", {"run", "bolinger"}, 2, {}, {"BB (Bollinger Bands)", "BB_PERCENTAGES"}},
        {"nothing near", {"chart", "QQQQQQ"}, 2, {}, {"no indicator \"QQQQQQ\" (barwise list shows them all)"}},
        {"a mistyped indicator among several", {"run", "MVA", "RIS"}, 2, {}, {"did you mean RSI (Relative Strength Index)?"}},
        // What a parameter or option takes is said where it is refused.
        {"help of --jobs and --bar-size", {"run", "--help"}, 0,
         {"--jobs", "Threads, 1 to 1024", "at most 8", "t1, m1, m5, m15, m30, H1, H2, H3, H4, H6, H8, D1, W1, M1"}, {}},
        {"line styles described", {"describe", "MACD"}, 0,
         {"integer (line style)", "0 = solid, 1 = dash, 2 = dot, 3 = dash_dot, 4 = dash_dot_dot"}, {}},
        {"bar sizes described", {"describe", "PIVOT"}, 0, {"choice (bar size)", "t1, m1, m5, m15"}, {}},
        {"no such line style", {"run", "MACD", "--param", "styleMACD=9"}, 2, {},
         {"parameter styleMACD: \"9\" is not a line style (0 = solid, 1 = dash"}},
        {"a line style as a word", {"run", "MACD", "--param", "styleMACD=dot"}, 2, {}, {"\"dot\" is not a line style"}},
        {"not a whole number", {"run", "MVA", "--param", "N=2.5"}, 2, {}, {"\"2.5\" is not a whole number from 1 to 10000"}},
        {"a whole number past any int", {"run", "MVA", "--param", "N=1000000000000"}, 2, {},
         {"\"1000000000000\" is not a whole number from 1 to 10000"}},
        {"not a number", {"run", "BB", "--param", "Dev=x"}, 2, {}, {"\"x\" is not a number from"}},
        {"no such choice", {"run", "PIVOT", "--param", "CalcMode=Fib"}, 2, {}, {"must be one of \"Pivot\", \"Camarilla\""}},
        // Progress on stderr when asked (stderr is no terminal here); nothing otherwise.
        {"progress when asked", {"run", "MVA", "--data", bars, "--progress"}, 0, {"period,date,MVA\n"},
         {"reading " + bars, "100%", "computing MVA", "writing the csv"}},
        {"progress of several", {"run", "MVA", "RSI", "--data", bars, "--progress", "--format", "json"}, 0, {"[{"},
         {"computing 2 indicators", "writing the json", " bytes"}},
        {"progress of a replay", {"run", "MVA", "--data", bars, "--progress", "--stream"}, 0, {"period,date,MVA\n"},
         {"computing MVA  [########################] 100%"}},
        {"no progress unasked", {"run", "MVA", "--data", bars}, 0, {"period,date,MVA\n"}, {}},
        // Values the CSV output has no columns for: where they are.
        {"chart objects alone", {"run", "PIVOT"}, 0, {"period,date\n"},
         {"PIVOT(EUR/USD,Pivot) draws chart lines and labels", "--format json", "--param ShowMode=HIST"},
         [](const Result& r) { EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err; }},
        {"chart objects in json", {"run", "PIVOT", "--format", "json"}, 0, {"\"chart_lines\":[{"}, {}},
        {"chart objects as series", {"run", "PIVOT", "--param", "ShowMode=HIST"}, 0, {"period,date,P"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Result r = barwise(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // Applied to both streams alike. The output in a failure message is cut at 2000
        // characters, since a run over the sample prints thousands of rows.
        auto holds = [](const std::string& stream, const std::vector<std::string>& parts) {
            if (parts.empty()) {
                EXPECT_EQ(stream, "");
            }
            for (const auto& part : parts) EXPECT_TRUE(contains(stream, part)) << part << " in\n" << stream.substr(0, 2000);
        };
        holds(r.out, c.out);
        holds(r.err, c.err);
        if (c.check) c.check(r);
    }
}

// The progress line leaves the result as it is.
TEST(Cli, ProgressChangesNothingOnStdout) {
    const std::string bars = fixture("bars.csv");
    // The outer vector is spelled out so that the arguments live as long as the loop does.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"run", "MACD", "--data", bars}, {"run", "all", "--data", bars, "--format", "json"}}) {
        std::vector<std::string> asked = args;
        asked.push_back("--progress");
        Result plain = barwise(args), shown = barwise(asked);
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(shown.status, 0);
        EXPECT_EQ(shown.out, plain.out);
        // Without the option stderr is empty, and with it, below, it is not. Otherwise the
        // comparison of stdout would also pass if the option did nothing.
        EXPECT_EQ(plain.err, "");
        EXPECT_NE(shown.err, "");
    }
}

// The README's option table says what the help says.
TEST(Cli, TheReadmeAndTheHelpAgreeOnTheJobs) {
    const std::string readme = read_file(std::string(BARWISE_SOURCE_DIR) + "/README.md");
    const std::size_t row = readme.find("| `--jobs N` |");
    // Has to end the test, since substr throws when its start lies past the end of the text.
    ASSERT_NE(row, std::string::npos);
    // Only the one line of the table, so that the same words elsewhere in the README do not count.
    const std::string line = readme.substr(row, readme.find('\n', row) - row);
    const Result help = barwise({"run", "--help"});
    for (const char* words : {"1 to 1024", "at most 8"}) {
        EXPECT_TRUE(contains(line, words)) << words << " in " << line;
        EXPECT_TRUE(contains(help.out, words)) << words;
    }
}

// scripts/setup writes only to stderr, so that what runs it first
// (scripts/run-sample) prints its result alone. Here it meets a machine
// without its packages: stand-ins for the package tools, which talk on stdout.
TEST(Cli, SetupSaysWhatItInstallsOnStderrOnly) {
    const std::string root = temp_path("setup_root");
    const std::string tools = root + "/tools";
    // The commands are run by a shell, so each path is quoted in case the temporary directory's
    // name holds a space.
    ASSERT_EQ(std::system(("mkdir -p " + shell_quoted(root + "/scripts") + " " + shell_quoted(root + "/chart") + " " +
                           shell_quoted(tools))
                              .c_str()),
              0);
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the script runs.
    std::ofstream(root + "/chart/package-lock.json") << "{}\n";
    ASSERT_EQ(std::system(("cp " + shell_quoted(std::string(BARWISE_SOURCE_DIR) + "/scripts/setup") + " " +
                           shell_quoted(root + "/scripts/setup"))
                              .c_str()),
              0);
    // Writes a small shell script under the tool's name and makes it executable, which it must be
    // for a search of the PATH to find it.
    auto tool = [&](const std::string& name, const std::string& body) {
        const std::string path = tools + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        chmod(path.c_str(), 0755);
    };
    tool("dpkg-query", "exit 1");  // nothing is installed
    // Prints its arguments on stdout on purpose: if the script let that through, the check for an
    // empty stdout would fail.
    tool("apt-get", "echo \"apt-get $*\"");
    tool("sudo", "\"$@\"");
    tool("npm", "mkdir -p node_modules; echo 'added 3 packages'");
    tool("node", "exit 0");
    const std::string out = temp_path("setup.out"), err = temp_path("setup.err");
    const int status = std::system(("PATH=" + shell_quoted(tools) + ":/usr/bin:/bin bash " +
                                    shell_quoted(root + "/scripts/setup") + " >" + shell_quoted(out) + " 2>" +
                                    shell_quoted(err))
                                       .c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(err);
    EXPECT_EQ(read_file(out), "");
    for (const char* words : {"Installing: g++", "Installing the chart's npm packages"})
        EXPECT_TRUE(contains(read_file(err), words)) << words << " in\n" << read_file(err);
    std::system(("rm -rf " + shell_quoted(root)).c_str());
}

}  // namespace
}  // namespace barwise
