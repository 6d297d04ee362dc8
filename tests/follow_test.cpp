// Following a live feed: the command fed row by row through a pipe prints each
// appended or changed row before the next row is written; ticks gathered into
// bars equal those bars given whole; a malformed row is skipped and reported;
// for every module that needs no server the rows a followed feed printed last
// equal what the batch run prints over the same rows, byte for byte; and the
// live page's events, the page it shows once the feed ended, and the names it
// answers to. Every wait for the command is bounded by a few seconds.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "live/feed.h"
#include "formats/csv_writer.h"
#include "formats/json_writer.h"
#include "formats/rows.h"
#include "formats/session.h"
#include "framework/format.h"
#include "host/registry.h"
#include "host/sample.h"
#include "market_summary/loader.h"
#include "server/market_server.h"
#include "tests/child_process.h"
#include "tests/command.h"

namespace barwise {
namespace {

using testing::barwise;
using testing::Child;
using testing::kAnswerSeconds;
using testing::kRunSeconds;
using testing::read_file;
using testing::temp_path;
using testing::write_temp;

std::string fixture(const std::string& name) { return std::string(BARWISE_SOURCE_DIR) + "/tests/data/" + name; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The table a followed feed leaves: each period's row as printed last, in
// period order, after the header (CSV) or alone (JSON lines).
std::string last_rows(const std::string& printed, bool csv) {
    std::vector<std::string> lines = lines_of(printed);
    std::string header;
    if (csv && !lines.empty()) {
        header = lines.front() + "\n";
        lines.erase(lines.begin());
    }
    std::map<int, std::string> rows;
    for (const std::string& line : lines) {
        const std::size_t at = csv ? 0 : line.find(':') + 1;
        rows[std::stoi(line.substr(at))] = line;
    }
    std::string out = header;
    int expected = 0;
    for (const auto& [period, line] : rows) {
        EXPECT_EQ(period, expected++) << "a period was never printed";
        out += line + "\n";
    }
    return out;
}

// A CSV row of a bar, every price in the shortest text that reads back as the same double.
std::string csv_row(const Bar& b) {
    return date_text(b.date) + "," + format_round_trip(b.open) + "," + format_round_trip(b.high) + "," +
           format_round_trip(b.low) + "," + format_round_trip(b.close) + "," + format_round_trip(b.volume) + "\n";
}

constexpr const char* kHeader = "date,open,high,low,close,volume\n";

// ------------------------------------------------------------------ every module, in-process

struct Followed {
    std::string printed, errors;
};

// Follows `lines` with the module's default parameters, all in this process.
Followed follow_lines(const Module& module, const std::vector<std::string>& lines, const std::string& format) {
    Engine engine;
    const Declaration* declaration = engine.find(module.identifier);
    live::FollowOptions options;
    options.format = format;
    options.source.bar_size = "H1";
    options.source.precision = 5;
    std::ostringstream out, errors;
    Concealer conceal;
    live::Follower follower(engine, ParameterSet(*declaration), {}, options, "feed", conceal, out, errors);
    for (const std::string& line : lines) follower.line(line);
    follower.end();
    EXPECT_FALSE(follower.stopped()) << follower.instance()->stop_message();
    return {out.str(), errors.str()};
}

class FollowEveryModule : public ::testing::TestWithParam<const Module*> {};

TEST_P(FollowEveryModule, TheRowsPrintedLastAreTheBatchOutput) {
    const Module& module = *GetParam();
    if (!module.traits.contract_exception.empty()) GTEST_SKIP() << module.traits.contract_exception;

    // Each bar arrives as the contract's live feed has it: opening flat, then
    // changed in place three times on its way to its final shape.
    auto bars = sample_bars(300, 7);
    std::vector<std::string> feed{kHeader};
    std::string file = kHeader;
    for (int p = 0; p < bars->size(); ++p) {
        const double d = bars->date(p), o = bars->open()[p], h = bars->high()[p], l = bars->low()[p],
                     c = bars->close()[p], v = bars->volume()[p];
        for (const Bar& step : {Bar{d, o, o, o, o, v / 4}, Bar{d, o, h, o, (o + h) / 2, v / 2},
                                Bar{d, o, h, l, l, v * 3 / 4}, Bar{d, o, h, l, c, v}})
            feed.push_back(csv_row(step));
        file += csv_row(Bar{d, o, h, l, c, v});
    }

    SourceOptions source;
    source.name = "feed";
    source.bar_size = "H1";
    source.precision = 5;
    std::istringstream in(file);
    auto data = read_csv(in, "feed.csv", source);
    data->info().alive = true;  // as the command hosts it
    Engine engine;
    HostedInstance& batch = engine.create(module.identifier, data);
    ASSERT_TRUE(batch.recalculate()) << batch.stop_message();
    Concealer conceal;
    std::ostringstream csv, json;
    // An instance that made nothing prints nothing.
    if (batch.created_anything()) {
        write_csv(csv, batch, *data, false, conceal);
        for (int p = 0; p < row_count(batch, *data); ++p) write_json_row(json, batch, *data, p, conceal);
    }

    const Followed followed_csv = follow_lines(module, feed, "csv");
    EXPECT_EQ(followed_csv.errors, "");
    EXPECT_EQ(last_rows(followed_csv.printed, true), csv.str());
    EXPECT_EQ(last_rows(follow_lines(module, feed, "json").printed, false), json.str());
}

std::string module_name(const ::testing::TestParamInfo<const Module*>& info) {
    std::string name;
    for (char ch : info.param->identifier) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryModule, FollowEveryModule, ::testing::ValuesIn(all_modules()), module_name);

// Rows read together (a backlog: many lines already waiting in the input) are
// parsed side by side and taken in order: the same messages at the same lines
// in the same order, and the same final rows, as when each row comes alone.
TEST(Follow, ABacklogReadTogetherIsTakenAsRowAfterRow) {
    auto bars = sample_bars(20000, 11);
    std::vector<std::string> feed{"date,open,high,low,close,volume"};
    for (int p = 0; p < bars->size(); ++p) {
        const Bar b{bars->date(p), bars->open()[p], bars->high()[p], bars->low()[p], bars->close()[p], bars->volume()[p]};
        std::string row = csv_row(b);
        row.pop_back();
        feed.push_back(row);
        // Now and then a row that does not read, one dated before the newest, a blank line.
        if (p % 997 == 5) feed.push_back(date_text(b.date + 1.0 / 24) + ",1,x,1,1,1");
        if (p % 1499 == 7) feed.push_back(date_text(b.date - 1) + ",1,1,1,1,1");
        if (p % 2003 == 9) feed.push_back("");
    }

    struct Way {
        const char* what;
        std::vector<std::size_t> holds;  // the lines after which a held batch is let go; empty: never held
        std::size_t too_long_after = 0;  // a line too long to read comes after this one (0: none)
    };
    auto follow_a_way = [&](const Way& way) {
        Engine engine;
        live::FollowOptions options;
        options.source.bar_size = "H1";
        options.source.precision = 5;
        std::ostringstream out, errors;
        Concealer conceal;
        live::Follower follower(engine, ParameterSet(*engine.find("FRACTAL")), {}, options, "feed", conceal, out,
                                errors);
        std::size_t next_hold = 0;
        if (!way.holds.empty()) follower.hold(true);
        for (std::size_t i = 0; i < feed.size(); ++i) {
            follower.line(feed[i]);
            if (i + 1 == way.too_long_after) follower.too_long();
            if (next_hold < way.holds.size() && i + 1 == way.holds[next_hold]) {
                follower.hold(false);
                if (++next_hold < way.holds.size()) follower.hold(true);
            }
        }
        follower.end();
        return Followed{last_rows(out.str(), true), errors.str()};
    };
    const Followed alone = follow_a_way({"row after row", {}}),
                   alone_too_long = follow_a_way({"row after row, a line too long", {}, 9000});
    ASSERT_NE(alone.errors.find("is earlier than the newest bar"), std::string::npos) << alone.errors;
    ASSERT_NE(alone.errors.find("high is not a number"), std::string::npos) << alone.errors;
    ASSERT_NE(alone_too_long.errors.find("feed:9001: line longer than"), std::string::npos) << alone_too_long.errors;
    const Way ways[] = {
        {"all at once", {feed.size()}},
        {"in batches of all sizes", {1, 2, 3, 700, 701, 5000, 5003, 12000, feed.size()}},
        {"all at once, a line too long within it", {feed.size()}, 9000},
    };
    for (const Way& way : ways) {
        const Followed& expected = way.too_long_after ? alone_too_long : alone;
        const Followed followed = follow_a_way(way);
        EXPECT_TRUE(followed.printed == expected.printed) << way.what << ": the final rows differ";
        EXPECT_EQ(followed.errors, expected.errors) << way.what;
    }
}

// ------------------------------------------------------------------ the command through a pipe

TEST(Follow, AppendedAndChangedRowsArePrintedAtOnce) {
    const std::string errors = temp_path("follow_pipe.err");
    Child child({BARWISE_CLI, "run", "MVA", "--param", "N=2", "--follow", "--bar-size", "H1"},
                testing::ChildOptions{{}, true, errors});
    ASSERT_TRUE(child.started());
    // Each answer is read back before the next row is written; one that does
    // not come ends the test. MVA(2) by hand:
    // (100 + 102) / 2 = 101, (100 + 103) / 2 = 101.5, (103 + 105) / 2 = 104.
    ASSERT_TRUE(child.write_input(std::string(kHeader) + "2024-03-04 00:00,99.5,101,98.5,100,1000\n"));
    ASSERT_EQ(child.first_line(kAnswerSeconds), "period,date,MVA");
    ASSERT_EQ(child.first_line(kAnswerSeconds), "0,2024-03-04 00:00:00,");
    ASSERT_TRUE(child.write_input("2024-03-04 01:00,101.5,103.25,100.5,102,1010\n"));
    ASSERT_EQ(child.first_line(kAnswerSeconds), "1,2024-03-04 01:00:00,101");
    ASSERT_TRUE(child.write_input("2024-03-04 01:00,101.5,103.25,100.5,103,1500\n"));
    ASSERT_EQ(child.first_line(kAnswerSeconds), "1,2024-03-04 01:00:00,101.5");
    // A malformed row and one dated before the newest bar are skipped; the next good row goes on.
    ASSERT_TRUE(child.write_input("2024-03-04 02:00,oops,1,1,1,1\n2024-03-04 00:30,1,1,1,1,1\n"
                                  "2024-03-04 02:00,103.5,105,102.5,105,1020\n"));
    ASSERT_EQ(child.first_line(kAnswerSeconds), "2,2024-03-04 02:00:00,104");
    child.close_input();
    EXPECT_EQ(child.all_output(kAnswerSeconds), "");
    EXPECT_EQ(child.exit_status(kAnswerSeconds), 0);
    const std::string reported = read_file(errors);
    EXPECT_NE(reported.find("barwise: stdin:5: open is not a number: \"oops\"; the row is skipped\n"),
              std::string::npos)
        << reported;
    EXPECT_NE(reported.find("barwise: stdin:6: date 2024-03-04 00:30:00 is earlier than the newest bar's "
                            "2024-03-04 01:00:00; the row is skipped\n"),
              std::string::npos)
        << reported;
}

TEST(Follow, JsonIsOneObjectPerChangedRow) {
    Child child({BARWISE_CLI, "run", "MVA", "--param", "N=2", "--follow", "--format", "json"},
                testing::ChildOptions{{}, true, ""});
    ASSERT_TRUE(child.started());
    // Without a bar size the first bar waits for the second date, which tells it (H1 here).
    ASSERT_TRUE(child.write_input(std::string(kHeader) + "2024-03-04 00:00,99.5,101,98.5,100,1000\n" +
                                  "2024-03-04 01:00,101.5,103.25,100.5,102,1010\n"));
    ASSERT_EQ(child.first_line(kAnswerSeconds),
              "{\"period\":0,\"date\":\"2024-03-04 00:00:00\",\"prices\":{\"open\":99.5,\"high\":101,"
              "\"low\":98.5,\"volume\":1000,\"close\":100},\"series\":[{\"id\":\"MVA\",\"value\":null,\"color\":null}],"
              "\"markers\":[],\"channels\":[]}");
    ASSERT_EQ(child.first_line(kAnswerSeconds),
              "{\"period\":1,\"date\":\"2024-03-04 01:00:00\",\"prices\":{\"open\":101.5,\"high\":103.25,"
              "\"low\":100.5,\"volume\":1010,\"close\":102},\"series\":[{\"id\":\"MVA\",\"value\":101,\"color\":null}],"
              "\"markers\":[],\"channels\":[]}");
    // A change of the newest bar's volume alone changes its prices, so its row is printed again.
    ASSERT_TRUE(child.write_input("2024-03-04 01:00,101.5,103.25,100.5,102,2000\n"));
    ASSERT_NE(child.first_line(kAnswerSeconds)
                  .find("\"volume\":2000,\"close\":102},\"series\":[{\"id\":\"MVA\",\"value\":101,"),
              std::string::npos);
    child.close_input();
    EXPECT_EQ(child.exit_status(kAnswerSeconds), 0);
}

TEST(Follow, TheFinalRowsEqualTheBatchRunOfTheFile) {
    // Lines, bands, a cloud reaching back and ahead, markers, segments drawn back to a turning point.
    for (const char* id : {"BB", "MACD", "ICH", "FRACTAL", "ZIGZAG"}) {
        const auto batch = barwise({"run", id, "--data", fixture("bars.csv"), "--colors"}, "", kRunSeconds);
        ASSERT_EQ(batch.status, 0) << id << batch.err;
        const auto followed =
            barwise({"run", id, "--data", fixture("bars.csv"), "--colors", "--follow"}, "", kRunSeconds);
        ASSERT_EQ(followed.status, 0) << id << followed.err;
        EXPECT_EQ(last_rows(followed.out, true), batch.out) << id;
    }
}

TEST(Follow, ServerDataArrivesWhileTheFeedStaysOpen) {
    server::MarketSummaryServer reference(server::Options{.sessions = {"follow-session"}});
    const int port = reference.start();
    const std::string errors = temp_path("follow_server.err");
    Child child({BARWISE_CLI, "run", "Transactions", "--follow", "--bar-size", "H1", "--instrument", "EUR/USD",
                 "--property", std::string(trading_property::kServerAddress) + "=127.0.0.1," + std::to_string(port)},
                testing::ChildOptions{{std::string(kSessionEnvironment) + "=follow-session"}, true, errors});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.write_input(std::string(kHeader) + "2024-01-02 00:00,1.1,1.2,1.0,1.15,10\n" +
                                  "2024-01-02 01:00,1.1,1.2,1.0,1.15,10\n"));
    // The rows come first without the deals, which are still on their way;
    // with the input still open, each row comes again once they arrived.
    std::map<int, std::string> last{{0, ","}, {1, ","}};
    const testing::Deadline deadline = testing::seconds_from_now(kAnswerSeconds);
    for (int lines = 0; lines < 20 && (last[0].ends_with(",") || last[1].ends_with(",")); ++lines) {
        const std::string line = child.line_before(deadline);
        ASSERT_FALSE(line.empty()) << read_file(errors);
        if (line.starts_with("period")) continue;
        last[std::stoi(line)] = line;
    }
    EXPECT_FALSE(last[0].ends_with(",")) << last[0];
    EXPECT_FALSE(last[1].ends_with(",")) << last[1];
    child.close_input();
    EXPECT_EQ(child.exit_status(kAnswerSeconds), 0) << read_file(errors);
}

// ------------------------------------------------------------------ ticks

TEST(Follow, TicksGatheredIntoHourBarsEqualThoseBarsGivenAsBars) {
    // Three hours of ticks, and the bars they make by hand: open the first
    // price, high the highest, low the lowest, close the last, volume the
    // count of ticks (the ticks have no volume column).
    const std::string ticks = write_temp("follow_ticks.csv",
                                         "date,price\n"
                                         "2024-03-04 09:00:00,1.1000\n"
                                         "2024-03-04 09:20:00,1.1030\n"
                                         "2024-03-04 09:40:00,1.0990\n"
                                         "2024-03-04 09:59:59,1.1010\n"
                                         "2024-03-04 10:00:00,1.1015\n"
                                         "2024-03-04 10:30:00,1.1040\n"
                                         "2024-03-04 10:30:00,1.1025\n"
                                         "2024-03-04 11:05:00,1.1020\n");
    const std::string bars = write_temp("follow_tick_bars.csv",
                                        "date,open,high,low,close,volume\n"
                                        "2024-03-04 09:00,1.1000,1.1030,1.0990,1.1010,4\n"
                                        "2024-03-04 10:00,1.1015,1.1040,1.1015,1.1025,3\n"
                                        "2024-03-04 11:00,1.1020,1.1020,1.1020,1.1020,1\n");
    for (const std::string id : {"ATR", "AD", "MVA"}) {
        const std::vector<std::string> params =
            id == "AD" ? std::vector<std::string>{} : std::vector<std::string>{"--param", "N=2"};
        auto args = [&](const std::string& data, const std::string& option, const std::string& size) {
            std::vector<std::string> all{"run", id, "--data", data, "--follow", option, size, "--format", "json",
                                         "--name", "EURUSD"};
            all.insert(all.end(), params.begin(), params.end());
            return all;
        };
        const auto from_ticks = barwise(args(ticks, "--ticks-to", "H1"), "", kRunSeconds);
        const auto from_bars = barwise(args(bars, "--bar-size", "H1"), "", kRunSeconds);
        ASSERT_EQ(from_ticks.status, 0) << id << from_ticks.err;
        ASSERT_EQ(from_bars.status, 0) << id << from_bars.err;
        EXPECT_EQ(last_rows(from_ticks.out, false), last_rows(from_bars.out, false)) << id;
    }
}

TEST(Follow, TicksFallIntoTheCandlesOfTheTradingDay) {
    // A trading day that begins at 17:00 the day before: a tick at 16:59 closes
    // the day dated 2024-03-03 17:00, one at 17:00 opens the next.
    const std::string ticks = write_temp("follow_day_ticks.csv",
                                         "date,price,volume\n"
                                         "2024-03-04 16:59:00,10,2\n"
                                         "2024-03-04 17:00:00,11,3\n"
                                         "2024-03-05 09:00:00,12,4\n");
    const auto r = barwise({"run", "MVA", "--data", ticks, "--follow", "--ticks-to", "D1", "--trading-day-offset", "-7",
                            "--param", "N=1", "--format", "json"}, "", kRunSeconds);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> rows = lines_of(last_rows(r.out, false));
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_NE(rows[0].find("\"date\":\"2024-03-03 17:00:00\",\"prices\":{\"open\":10,\"high\":10,\"low\":10,"
                           "\"volume\":2,\"close\":10}"),
              std::string::npos)
        << rows[0];
    // The volume column is summed, not counted.
    EXPECT_NE(rows[1].find("\"date\":\"2024-03-04 17:00:00\",\"prices\":{\"open\":11,\"high\":12,\"low\":11,"
                           "\"volume\":7,\"close\":12}"),
              std::string::npos)
        << rows[1];
}

// A tick belongs to the candle that holds its instant, to the millisecond:
// one in the last half second of a candle is not moved into the next.
TEST(Follow, TicksAtTheEndOfACandleStayInIt) {
    struct Candle {
        std::string date;
        double open, high, low, close, volume;
    };
    struct Case {
        std::string what, ticks_to;
        int day_offset, week_offset;
        std::vector<std::string> ticks;  // "date,price"
        std::vector<Candle> candles;
    };
    const Case cases[] = {
        {"m5", "m5", 0, 0, {"2024-03-04 00:05:00,1", "2024-03-04 00:09:59.668,2", "2024-03-04 00:10:00,3"},
         {{"2024-03-04 00:05:00", 1, 2, 1, 2, 2}, {"2024-03-04 00:10:00", 3, 3, 3, 3, 1}}},
        {"H1", "H1", 0, 0, {"2024-03-04 10:00:00.001,4", "2024-03-04 10:59:59.999,3", "2024-03-04 11:00:00.000,5"},
         {{"2024-03-04 10:00:00", 4, 4, 3, 3, 2}, {"2024-03-04 11:00:00", 5, 5, 5, 5, 1}}},
        {"D1", "D1", 0, 0, {"2024-03-04 10:00:00,1", "2024-03-04 23:59:59.7,2", "2024-03-05 00:00:00.2,3"},
         {{"2024-03-04 00:00:00", 1, 2, 1, 2, 2}, {"2024-03-05 00:00:00", 3, 3, 3, 3, 1}}},
        {"D1 from 17:00", "D1", -7, 0, {"2024-03-04 09:00:00,1", "2024-03-04 16:59:59.5,2", "2024-03-04 17:00:00,3"},
         {{"2024-03-03 17:00:00", 1, 2, 1, 2, 2}, {"2024-03-04 17:00:00", 3, 3, 3, 3, 1}}},
        // Sunday's last half second is in the week that began on Monday 2024-03-04.
        {"W1", "W1", 0, 0, {"2024-03-05 12:00:00,2", "2024-03-10 23:59:59.7,1", "2024-03-11 00:00:00,3"},
         {{"2024-03-04 00:00:00", 2, 2, 1, 1, 2}, {"2024-03-11 00:00:00", 3, 3, 3, 3, 1}}},
        {"M1", "M1", 0, 0, {"2024-02-01 00:00:00,1", "2024-02-29 23:59:59.9,2", "2024-03-01 00:00:00,3"},
         {{"2024-02-01 00:00:00", 1, 2, 1, 2, 2}, {"2024-03-01 00:00:00", 3, 3, 3, 3, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string feed = "date,price\n";
        for (const std::string& tick : c.ticks) feed += tick + "\n";
        const auto r = barwise({"run", "MVA", "--param", "N=1", "--data", write_temp("follow_candle_end.csv", feed),
                                "--follow", "--ticks-to", c.ticks_to, "--trading-day-offset",
                                std::to_string(c.day_offset), "--trading-week-offset", std::to_string(c.week_offset),
                                "--format", "json"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> rows = lines_of(last_rows(r.out, false));
        ASSERT_EQ(rows.size(), c.candles.size()) << r.out;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Candle& k = c.candles[i];
            const std::string expected = "\"date\":\"" + k.date + "\",\"prices\":{\"open\":" + format_round_trip(k.open) +
                                         ",\"high\":" + format_round_trip(k.high) + ",\"low\":" +
                                         format_round_trip(k.low) + ",\"volume\":" + format_round_trip(k.volume) +
                                         ",\"close\":" + format_round_trip(k.close) + "}";
            EXPECT_NE(rows[i].find(expected), std::string::npos) << expected << "\n" << rows[i];
        }
    }
}

// Many ticks with milliseconds, a good share of them in the last half second
// of their candle: gathered by the feed into m5 candles, they give what the
// batch run gives over those candles, gathered here in whole milliseconds.
TEST(Follow, RandomTicksGatheredIntoCandlesEqualTheBatchRunOverThoseCandles) {
    std::mt19937 random(26);
    constexpr long long kCandle = 5 * 60 * 1000;
    long long at = 0;  // milliseconds after 2024-03-01 00:00, within the month
    std::string ticks = "date,price\n";
    struct Gathered {
        long long start;
        int open, high, low, close, count;
    };
    std::vector<Gathered> candles;
    int price = 10000;
    auto text = [](long long ms) {
        const long long seconds = ms / 1000;
        char out[64];
        std::snprintf(out, sizeof out, "2024-03-%02lld %02lld:%02lld:%02lld.%03lld", 1 + seconds / 86400,
                      seconds / 3600 % 24, seconds / 60 % 60, seconds % 60, ms % 1000);
        return std::string(out);
    };
    auto price_text = [](int p) {
        char out[32];
        std::snprintf(out, sizeof out, "%d.%04d", p / 10000, p % 10000);
        return std::string(out);
    };
    for (int i = 0; i < 4000; ++i) {
        // Now and then the next tick comes within the last half second of its candle.
        const long long step = std::uniform_int_distribution<long long>(0, 60'000)(random);
        at += step;
        if (random() % 3 == 0)
            at = std::max(at, (at / kCandle + 1) * kCandle - 1 - static_cast<long long>(random() % 500));
        price += static_cast<int>(random() % 21) - 10;
        ticks += text(at) + "," + price_text(price) + "\n";
        const long long start = at / kCandle * kCandle;
        if (candles.empty() || candles.back().start != start) {
            candles.push_back({start, price, price, price, price, 1});
        } else {
            Gathered& g = candles.back();
            g.high = std::max(g.high, price);
            g.low = std::min(g.low, price);
            g.close = price;
            ++g.count;
        }
    }
    ASSERT_LT(at, 30 * 86'400'000LL);
    std::string bars = "date,open,high,low,close,volume\n";
    for (const Gathered& g : candles)
        bars += text(g.start) + "," + price_text(g.open) + "," + price_text(g.high) + "," + price_text(g.low) + "," +
                price_text(g.close) + "," + std::to_string(g.count) + "\n";

    const auto batch = barwise({"run", "MACD", "--data", write_temp("random_tick_bars.csv", bars), "--bar-size", "m5",
                                "--name", "EURUSD", "--format", "json", "--follow"});
    const auto followed = barwise({"run", "MACD", "--data", write_temp("random_ticks.csv", ticks), "--ticks-to", "m5",
                                   "--name", "EURUSD", "--format", "json", "--follow"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    ASSERT_EQ(followed.status, 0) << followed.err;
    const std::string expected = last_rows(batch.out, false), gathered = last_rows(followed.out, false);
    EXPECT_EQ(lines_of(gathered).size(), candles.size());
    EXPECT_TRUE(gathered == expected) << "the candles the feed gathered differ from those gathered by hand";
}

// ------------------------------------------------------------------ refusals

TEST(Follow, WhatCannotBeFollowedIsRefused) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string message;
    };
    const std::string bars = fixture("bars.csv");
    const Case cases[] = {
        {"a header without a date column", {"MVA"}, "open,high,low,close\n1,2,0,1\n", 2,
         ":1: no date column"},
        {"ticks asked of a bar feed", {"MVA", "--ticks-to", "H1"}, kHeader, 2, "--ticks-to gathers ticks"},
        {"ticks into ticks", {"MVA", "--ticks-to", "t1"}, "date,price\n", 2, "--ticks-to t1"},
        {"an unknown bar size", {"MVA", "--ticks-to", "H5"}, "date,price\n", 2, "\"H5\" is not a bar size code"},
        {"a bar price of ticks", {"MVA", "--price", "high"}, "date,price\n2024-03-01,1\n", 2,
         "--price high: ticks have one price"},
        {"a volume indicator over bars without volume", {"AD"},
         "date,open,high,low,close\n2024-03-04 00:00,1,2,0.5,1.5\n2024-03-04 01:00,1,2,0.5,1.5\n", 1, "stopped"},
        // A row is skipped and the feed goes on; what it held is shown escaped, as batch shows it.
        {"terminal escapes in a field", {"MVA"}, "date,close\n2024-03-04,1\n2024-03-05,x\x1b]0;owned\x07\x1b[2J\n", 0,
         "follow_refused.csv:3: close is not a number: \"x\\x1b]0;owned\\x07\\x1b[2J\"; the row is skipped"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--follow");
        args.push_back("--data");
        args.push_back(write_temp("follow_refused.csv", c.input));
        const auto r = barwise(args, "", kRunSeconds);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        // Whatever the feed held, the messages are lines of printable text.
        EXPECT_TRUE(std::none_of(r.err.begin(), r.err.end(),
                                 [](char ch) { return ch != '\n' && (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f); }))
            << c.what << ": " << r.err;
    }
    // The live page of a feed that cannot be read ends at once too.
    const auto page = barwise({"serve", "MVA", "--follow", "--port", "0", "--data",
                               write_temp("follow_refused.csv", "open,high,low,close\n")}, "", kRunSeconds);
    EXPECT_EQ(page.status, 2) << page.err;
    EXPECT_NE(page.err.find(":1: no date column"), std::string::npos) << page.err;
    // An empty feed computed nothing and nothing went wrong.
    const auto empty =
        barwise({"run", "MVA", "--follow", "--data", write_temp("follow_empty.csv", "")}, "", kRunSeconds);
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(barwise({"run", "MVA", "--follow", "--stream", "--data", bars}, "", kRunSeconds).status, 2);
    EXPECT_EQ(barwise({"run", "MVA", "--ticks-to", "H1", "--data", bars}, "", kRunSeconds).status, 2);
}

// ------------------------------------------------------------------ the live page

// The port a child `barwise serve` said it listens on, once it said so; -1 if it did not.
int listening_port(Child& child, const std::string& errors) {
    const std::string url = child.first_line(kAnswerSeconds);
    const std::string start = "http://127.0.0.1:";
    EXPECT_TRUE(url.starts_with(start)) << url << read_file(errors);
    return url.starts_with(start) ? std::stoi(url.substr(start.size())) : -1;
}

// The events the live page's server sends after version `after`, read until
// `enough` holds of what came so far, or for a few seconds at most.
std::string events_until(int port, const std::string& after, const std::function<bool(const std::string&)>& enough) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(kAnswerSeconds);
    const testing::Deadline deadline = testing::seconds_from_now(kAnswerSeconds);
    std::string events;
    client.Get("/events?after=" + after, [&](const char* data, std::size_t size) {
        events.append(data, size);
        return !enough(events) && std::chrono::steady_clock::now() < deadline;
    });
    return events;
}

// The id of the last event in a text of events; empty where there is none.
std::string last_event_id(const std::string& events) {
    const std::size_t at = events.rfind("id: ");
    return at == std::string::npos ? "" : events.substr(at + 4, events.find('\n', at) - at - 4);
}

TEST(Serve, EventsCarryEachChangeAndTheFinalDocumentIsTheBatchOne) {
    const std::string errors = temp_path("serve.err");
    Child child({BARWISE_CLI, "serve", "MVA", "--param", "N=2", "--follow", "--bar-size", "H1", "--name", "feed",
                 "--port", "0"},
                testing::ChildOptions{{}, true, errors});
    ASSERT_TRUE(child.started());
    const int port = listening_port(child, errors);
    ASSERT_GT(port, 0);
    // Prices with as many decimals in every row, the precision the first row tells.
    const std::string rows[] = {"2024-03-04 00:00,99.50,101.00,98.50,100.00,1000\n",
                                "2024-03-04 01:00,101.50,103.25,100.50,102.00,1010\n",
                                "2024-03-04 02:00,103.50,105.00,102.50,105.00,1020\n"};
    ASSERT_TRUE(child.write_input(kHeader + rows[0] + rows[1]));

    // The events from the start: the page reloads once the instance exists,
    // then the rows come; the third row is written once the second was seen.
    bool wrote = false;
    const std::string events = events_until(port, "0", [&](const std::string& so_far) {
        if (!wrote && so_far.find("\"period\":1,") != std::string::npos) {
            wrote = child.write_input(rows[2]);
            EXPECT_TRUE(wrote);
        }
        return so_far.find("\"period\":2,") != std::string::npos;
    });
    ASSERT_NE(events.find("\"period\":2,"), std::string::npos) << events;
    EXPECT_NE(events.find("id: 1\nevent: reload\n"), std::string::npos) << events;
    // MVA(2) by hand: (100 + 102) / 2 = 101, (102 + 105) / 2 = 103.5.
    EXPECT_NE(events.find("event: rows\ndata: [{\"period\":"), std::string::npos) << events;
    EXPECT_NE(events.find("{\"period\":1,\"date\":\"2024-03-04 01:00:00\""), std::string::npos) << events;
    EXPECT_NE(events.find("\"series\":[{\"id\":\"MVA\",\"value\":101,"), std::string::npos) << events;
    EXPECT_NE(events.find("\"series\":[{\"id\":\"MVA\",\"value\":103.5,"), std::string::npos) << events;

    // The page is the chart page with its live part; a name that is not this server's is refused.
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(kAnswerSeconds);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("window.barwiseLive = {version: "), std::string::npos);
    EXPECT_NE(page->body.find("id=\"barwise-data\""), std::string::npos);
    auto foreign = client.Get("/", {{"Host", "attacker.example"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);

    child.close_input();
    // After the end of the feed the page goes on showing the final state,
    // which is what the batch run computes over the same rows as a file.
    const std::string file = write_temp("serve_rows.csv", kHeader + rows[0] + rows[1] + rows[2]);
    const auto batch = barwise({"run", "MVA", "--param", "N=2", "--data", file, "--name", "feed", "--format", "json"},
                               "", kRunSeconds);
    ASSERT_EQ(batch.status, 0) << batch.err;
    // The reload event that follows the end tells the final state is there.
    const std::string after_end = events_until(port, last_event_id(events), [](const std::string& so_far) {
        return so_far.find("event: reload") != std::string::npos;
    });
    ASSERT_NE(after_end.find("event: reload"), std::string::npos) << after_end;
    auto document = client.Get("/data.json");
    ASSERT_TRUE(document);
    EXPECT_EQ(document->body, batch.out);

    child.send_signal(SIGTERM);
    EXPECT_EQ(child.exit_status(kAnswerSeconds), 0) << read_file(errors);
}

TEST(Serve, APageOpenedAfterTheFeedEndedIsToldNothingMore) {
    const std::string errors = temp_path("serve_end.err");
    Child child({BARWISE_CLI, "serve", "MVA", "--param", "N=2", "--follow", "--bar-size", "H1", "--port", "0"},
                testing::ChildOptions{{}, true, errors});
    ASSERT_TRUE(child.started());
    const int port = listening_port(child, errors);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(child.write_input(std::string(kHeader) + "2024-03-04 00:00,99.5,101,98.5,100,1000\n" +
                                  "2024-03-04 01:00,101.5,103.25,100.5,102,1010\n"));
    child.close_input();
    // Everything from the start: a reload once the instance exists, the rows, and the reload at the end.
    auto ended = [](const std::string& so_far) {
        const std::size_t rows = so_far.rfind("event: rows\n");
        return rows != std::string::npos && so_far.find("event: reload\n", rows) != std::string::npos;
    };
    const std::string events = events_until(port, "0", ended);
    ASSERT_TRUE(ended(events)) << events;

    // The page shown from then on carries the version of that last reload:
    // what follows it is nothing, so a page opened now loads once and stays.
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(kAnswerSeconds);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    const std::string start = "window.barwiseLive = {version: ";
    const std::size_t at = page->body.find(start);
    ASSERT_NE(at, std::string::npos);
    const std::string version = page->body.substr(at + start.size(), page->body.find(',', at) - at - start.size());
    EXPECT_EQ(version, last_event_id(events));
    // Asked for the events after its version, the server has none to send
    // (the first word it would send unasked comes many seconds later).
    httplib::Client watch("127.0.0.1", port);
    watch.set_read_timeout(1);
    std::string after;
    watch.Get("/events?after=" + version, [&](const char* data, std::size_t size) {
        after.append(data, size);
        return after.find("event:") == std::string::npos;
    });
    EXPECT_EQ(after.find("event:"), std::string::npos) << after;

    child.send_signal(SIGTERM);
    EXPECT_EQ(child.exit_status(kAnswerSeconds), 0) << read_file(errors);
}

TEST(Serve, OnlyTheServersOwnNamesWithItsPortAreAnswered) {
    // A page of another site that renamed itself to a loopback address sends
    // that site's name, or a loopback name with the port of its own server.
    const std::string errors = temp_path("serve_hosts.err");
    Child child({BARWISE_CLI, "serve", "MVA", "--port", "0"}, testing::ChildOptions{{}, false, errors});
    ASSERT_TRUE(child.started());
    const int port = listening_port(child, errors);
    ASSERT_GT(port, 0);
    const std::string own = std::to_string(port), other = std::to_string(port == 65535 ? 1 : port + 1);
    struct Case {
        std::string host;
        int status;
    };
    const Case cases[] = {
        {"attacker.example", 403},
        {"attacker.example:" + own, 403},
        {"127.0.0.1.attacker.example:" + own, 403},
        {"localhost.attacker.example:" + own, 403},
        {"127.0.0.1:1", 403},
        {"127.0.0.1:" + other, 403},
        {"localhost:" + other, 403},
        {"[::1]:" + other, 403},
        {"127.0.0.1:" + own + "0", 403},
        {"127.0.0.1:", 403},
        {"127.0.0.1:" + own, 200},
        {"localhost:" + own, 200},
    };
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(kAnswerSeconds);
    for (const Case& c : cases)
        for (const char* path : {"/", "/data.json"}) {
            auto answer = client.Get(path, {{"Host", c.host}});
            ASSERT_TRUE(answer) << c.host << " " << path;
            EXPECT_EQ(answer->status, c.status) << c.host << " " << path;
        }
    child.send_signal(SIGTERM);
    EXPECT_EQ(child.exit_status(kAnswerSeconds), 0) << read_file(errors);
}

}  // namespace
}  // namespace barwise
