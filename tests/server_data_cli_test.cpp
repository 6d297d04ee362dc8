// The barwise command with server data, run as a process against the
// reference server on a loopback port: how long it waits, what it reports
// when an answer brings nothing, and the live replay against the batch run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "formats/session.h"
#include "framework/dates.h"
#include "market_summary/loader.h"
#include "server/market_server.h"
#include "tests/command.h"

namespace barwise {
namespace {

using testing::barwise;
using testing::Result;
using testing::write_temp;

constexpr const char* kSession = "cli-session-7";
constexpr long long kUnixEpochOle = 25569LL * 86400;

// Hourly (or daily) bars of EUR/USD from `first`, one every `step` days.
std::string bars_file(const std::string& name, double first, int count, double step) {
    std::string text = "date,open,high,low,close,volume\n";
    for (int p = 0; p < count; ++p) {
        const double c = 1.1 + 0.001 * ((p * 7) % 5);
        text += format_date(first + p * step) + ",1.1,1.2,1.0," + std::to_string(c) + ",10\n";
    }
    return write_temp(name, text);
}

double deals_at(double utc_ole) {
    const auto a = server::generated_amounts("1", ole_to_seconds(utc_ole) - kUnixEpochOle);
    return a.boq + a.soq + a.bcq + a.scq;
}

// The last column of each data row of the CSV output; "" where it has no value.
std::vector<std::string> last_column(const std::string& csv) {
    std::vector<std::string> values;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) values.push_back(line.substr(line.rfind(',') + 1));
    return values;
}

class ServerDataCommand : public ::testing::Test {
protected:
    void start(server::Knobs knobs = {}) {
        server_ =
            std::make_unique<server::MarketSummaryServer>(server::Options{.sessions = {kSession}, .knobs = knobs});
        port_ = server_->start();
    }

    std::string address() const {
        return std::string(trading_property::kServerAddress) + "=127.0.0.1," + std::to_string(port_);
    }

    // `barwise run ID --data FILE --instrument EUR/USD` against the server, and more arguments.
    Result run(const std::string& id, const std::string& file, std::vector<std::string> more = {}) {
        std::vector<std::string> args{"run", id, "--data", file, "--instrument", "EUR/USD"};
        args.insert(args.end(), {"--timeout", "20", "--property", address()});
        args.insert(args.end(), more.begin(), more.end());
        Result r = barwise(args, std::string(kSessionEnvironment) + "=" + kSession);
        EXPECT_EQ(r.out.find(kSession), std::string::npos);
        EXPECT_EQ(r.err.find(kSession), std::string::npos);
        return r;
    }

    std::unique_ptr<server::MarketSummaryServer> server_;
    int port_ = 0;
};

TEST_F(ServerDataCommand, AChartEndingOnASaturdayWaitsForTheLastRequestAndSucceeds) {
    // Friday 2024-01-05 20:00 to Saturday 03:00; the server sends nothing for the weekend.
    start({.closed_weekends = true});
    const double friday = fields_to_date(2024, 1, 5, 20);
    const std::string file = bars_file("saturday.csv", friday, 8, 1.0 / 24);
    Result r = run("Transactions", file);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto values = last_column(r.out);
    ASSERT_EQ(values.size(), 8u) << r.out;
    for (int p = 0; p < 4; ++p) EXPECT_EQ(std::stod(values[p]), deals_at(friday + p / 24.0)) << p;
    for (int p = 4; p < 8; ++p) EXPECT_EQ(values[p], "") << p;
    // The first request covered the chart; the recompute asked again for the bars without a row.
    ASSERT_EQ(server_->requests().size(), 2u);
    EXPECT_EQ(server_->requests()[1].time_from, "202401060000");
}

TEST_F(ServerDataCommand, DailyBarsWestOfUtcAndTheTradingDayOffset) {
    // New York; the server's daily rows begin at 00:00 UTC, 19:00 the evening before.
    start();
    const double first = fields_to_date(2024, 1, 8);
    const std::vector<std::string> zone{"--tz", "America/New_York", "--bar-size", "D1"};

    // Bars at local midnight: a row lands in the bar of the day before, and the
    // newest bar has none, which is no failure.
    Result midnight = run("Transactions", bars_file("new_york_midnight.csv", first, 5, 1), zone);
    ASSERT_EQ(midnight.status, 0) << midnight.err;
    auto values = last_column(midnight.out);
    ASSERT_EQ(values.size(), 5u);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(std::stod(values[p]), deals_at(first + p + 1)) << p;
    EXPECT_EQ(values[4], "");

    // Bars at the start of trading days that begin at 19:00 the day before, as
    // the offset -5 says: each holds the row of its own trading date.
    auto shifted_args = zone;
    shifted_args.insert(shifted_args.end(), {"--trading-day-offset", "-5"});
    Result shifted = run("Transactions", bars_file("new_york_evening.csv", first - 5.0 / 24, 5, 1), shifted_args);
    ASSERT_EQ(shifted.status, 0) << shifted.err;
    values = last_column(shifted.out);
    ASSERT_EQ(values.size(), 5u);
    for (int p = 0; p < 5; ++p) EXPECT_EQ(std::stod(values[p]), deals_at(first + p)) << p;

    // The same bars without the offset: each row lies in the calendar day of its bar's
    // date and is found there, and no request is repeated for ever.
    server_->clear_requests();
    Result unshifted = run("Transactions", bars_file("new_york_evening.csv", first - 5.0 / 24, 5, 1), zone);
    ASSERT_EQ(unshifted.status, 0) << unshifted.err;
    values = last_column(unshifted.out);
    ASSERT_EQ(values.size(), 5u);
    for (int p = 0; p < 5; ++p) EXPECT_EQ(std::stod(values[p]), deals_at(first + p)) << p;
    EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(ServerDataCommand, AnAnswerWithoutUsableRowsIsAFailureWithItsReason) {
    struct Case {
        const char* what;
        server::Knobs knobs;
        std::string reason;
    };
    const Case cases[] = {
        {"a body without rows", {.no_rows = true}, "no rows in the answer"},
        {"only unreadable rows", {.unreadable = true}, "none of the answer's rows could be read (6 unreadable)"},
        {"a page without a body", {.no_body = true}, "no rows in the answer"},
    };
    const std::string file = bars_file("empty_answer.csv", fields_to_date(2024, 1, 2), 6, 1.0 / 24);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.knobs);
        Result r = run("Real Volume", file);
        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        // What was computed is printed: the rows, without values.
        const auto values = last_column(r.out);
        EXPECT_EQ(values, std::vector<std::string>(6, "")) << r.out;
    }
}

TEST_F(ServerDataCommand, StreamWaitsForTheLoadsOfEachStepAndEndsAsTheBatchRun) {
    start();
    const std::string file = bars_file("stream.csv", fields_to_date(2024, 1, 2), 12, 1.0 / 24);
    Result batch = run("Transactions", file);
    ASSERT_EQ(batch.status, 0) << batch.err;
    Result stream = run("Transactions", file, {"--stream"});
    ASSERT_EQ(stream.status, 0) << stream.err;
    EXPECT_EQ(stream.out, batch.out);
    for (const auto& v : last_column(stream.out)) EXPECT_NE(v, "");

    // The balance of On Balance Real Volume is carried from bar to bar as the bars
    // arrive; the replay ends where the batch does for the other three as well.
    for (const char* id : {"Directional_Real_Volume", "On_Balance_Real_Volume", "Market_Movers_Index"}) {
        SCOPED_TRACE(id);
        Result whole = run(id, file);
        ASSERT_EQ(whole.status, 0) << whole.err;
        Result replayed = run(id, file, {"--stream"});
        ASSERT_EQ(replayed.status, 0) << replayed.err;
        EXPECT_EQ(replayed.out, whole.out);
    }
}

TEST_F(ServerDataCommand, EveryServerDataIndicatorRunsEndToEnd) {
    start();
    const std::string file = bars_file("every.csv", fields_to_date(2024, 1, 2), 6, 1.0 / 24);
    for (const char* id :
         {"Real Volume", "Transactions", "Directional_Real_Volume", "On_Balance_Real_Volume", "Market_Movers_Index"}) {
        SCOPED_TRACE(id);
        Result r = run(id, file);
        EXPECT_EQ(r.status, 0) << r.err;
        // Six rows, each with a value in every column.
        const auto values = last_column(r.out);
        EXPECT_EQ(values.size(), 6u) << r.out;
        EXPECT_EQ(r.out.find(",,"), std::string::npos) << r.out;
        for (const auto& v : values) EXPECT_NE(v, "") << r.out;
    }
}

TEST_F(ServerDataCommand, AFailedRequestSaysWhereItAskedAndTheAnswerCapIsASetting) {
    const std::string file = bars_file("failed.csv", fields_to_date(2024, 1, 2), 6, 1.0 / 24);
    // Nobody listens on the port the server had a moment ago.
    start();
    const int closed_port = port_;
    server_.reset();
    Result refused = run("Transactions", file);
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.err.find("127.0.0.1 port " + std::to_string(closed_port)), std::string::npos) << refused.err;

    start();
    Result capped = run("Transactions", file, {"--property", std::string(trading_property::kMaxAnswerBytes) + "=100"});
    EXPECT_EQ(capped.status, 3);
    EXPECT_NE(capped.err.find("larger than 100 bytes"), std::string::npos) << capped.err;
    Result roomy =
        run("Transactions", file, {"--property", std::string(trading_property::kMaxAnswerBytes) + "=100000"});
    EXPECT_EQ(roomy.status, 0) << roomy.err;
}

}  // namespace
}  // namespace barwise
