// The market-summary loader with Real Volume and Transactions, against the
// reference server on a loopback port over real HTTP. The event loop's clock
// is moved by hand; a test pauses a few real milliseconds at a time only for
// the HTTP answer, in loops bounded in count.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>
#include <tuple>

#include "framework/dates.h"
#include "host/engine.h"
#include "market_summary/loader.h"
#include "server/market_server.h"

namespace barwise {
namespace {

using server::generated_amounts;
using server::Knobs;
using server::MarketSummaryServer;

constexpr const char* kSid = "s-1";
// Days from the zero of OLE dates, 1899-12-30, to 1970-01-01, in seconds. The product is
// 2,209,161,600, above what a 32-bit int holds, hence the LL.
constexpr long long kUnixEpochOle = 25569LL * 86400;

// Turns a chart date into the time the server's generator is keyed by, so that a test can compute
// the expected value of a bar on its own.
long long unix_seconds(double ole) { return ole_to_seconds(ole) - kUnixEpochOle; }

// n flat bars of the given size from `start`, `step` days apart.
std::shared_ptr<PriceData> chart(int n, std::string bar_size = "H1", double start = fields_to_date(2024, 1, 1),
                                 double step = 1.0 / 24, std::string instrument = "EUR/USD") {
    SourceInfo info;
    info.bar_size = std::move(bar_size);
    info.instrument = std::move(instrument);
    auto data = PriceData::bars(info, true);
    // Each date is computed from the start, not by adding to the one before, so rounding errors of
    // a step such as 1/24 do not pile up over the chart.
    for (int p = 0; p < n; ++p) data->append(Bar{start + p * step, 1.1, 1.2, 1.0, 1.15, 10});
    return data;
}

// What the server generates for a bar, summed into the two totals the indicators show.
double amount_of(long long t, const std::string& offer = "1") {
    // The sum is left unrounded: tests of Real Volume put it through thousands() themselves, and
    // the week chart must first add up seven days.
    auto a = generated_amounts(offer, t);
    return a.boa + a.soa + a.bca + a.sca;
}
// Deal counts are compared as they are; no rounding applies to them.
double deals_of(long long t, const std::string& offer = "1") {
    auto a = generated_amounts(offer, t);
    return a.boq + a.soq + a.bcq + a.scq;
}
// Rounds to the nearest thousand with halves going up: 12499 gives floor(12.999) = 12, so 12000,
// while 12500 gives floor(13.0) = 13, so 13000.
double thousands(double v) { return std::floor((v + 500) / 1000) * 1000; }

// Fixture with one engine on a hand-moved clock and one server on a real port. A test sets its
// trading properties, calls start_server(), creates an indicator, recalculates it and calls
// settle() to let the answer in. The refresh rate of 3600 set here lies beyond the 400 simulated
// seconds one settle() can use, so a test that wants refreshes sets a shorter rate before it
// creates the indicator.
class ServerData : public ::testing::Test {
protected:
    ServerData() {
        engine_.set_trace_sink([this](std::string_view line) { traces_.emplace_back(line); });
        engine_.services().set_trading_property(std::string(trading_property::kSessionId), kSid);
        engine_.services().set_trading_property(std::string(trading_property::kRefreshRate), "3600");
    }

    void TearDown() override {
        // The session identifier is a credential: never in a trace, status or message.
        for (const auto& line : traces_) EXPECT_EQ(line.find(kSid), std::string::npos) << line;
        // This sees only the instances still in the engine at the end of the test; for those a
        // test has removed, the trace lines above are what remains to be searched.
        for (const auto& in : engine_.instances()) {
            EXPECT_EQ(in->status().find(kSid), std::string::npos);
            EXPECT_EQ(in->stop_message().find(kSid), std::string::npos);
        }
    }

    // The address property can be set only after start(), which returns the port in use. Tests
    // call this before they create an indicator. A list of sessions left empty becomes the one
    // session the constructor gave the engine, so the server accepts it by default.
    void start_server(server::Options options = {}) {
        if (options.sessions.empty()) options.sessions = {kSid};
        server_ = std::make_unique<MarketSummaryServer>(std::move(options));
        const int port = port_ = server_->start();
        engine_.services().set_trading_property(std::string(trading_property::kServerAddress),
                                                "127.0.0.1," + std::to_string(port));
    }

    std::string write_csv(const std::string& text) {
        // The process identifier keeps test processes running side by side from writing over each
        // other's file. Within one process the name stays the same, so a later call replaces the
        // earlier rows.
        const std::string path = ::testing::TempDir() + "market_summary_rows_" + std::to_string(getpid()) + ".csv";
        // The stream is a temporary, closed at the end of this statement, so the rows are in the
        // file before its path is returned.
        std::ofstream(path) << text;
        return path;
    }

    void set_knobs(const Knobs& knobs) { server_->set_knobs(knobs); }
    int server_port() const { return port_; }
    std::size_t request_count() const { return server_->requests().size(); }
    // Needs at least one request seen, since back() on an empty list is undefined; tests settle a
    // request first.
    server::SeenRequest last_request() const { return server_->requests().back(); }

    HostedInstance& create(std::string_view id, std::shared_ptr<PriceData> data) {
        return engine_.create(id, std::move(data));
    }

    // The status text is the only sign used here: a request counts as in flight exactly as long as
    // the status reads as the loading text.
    static bool loading(const HostedInstance& in) { return in.status() == loader_text("status_loading"); }

    // Moves the clock a second at a time (one poll each) until no request is in flight.
    void settle(HostedInstance& in) {
        // Two clocks are at work: the real pause gives the server's answer time to arrive, and the
        // simulated second then lets the loop poll for it. The bound of 400 rounds means at least
        // two real seconds of waiting and up to 400 simulated ones.
        for (int i = 0; i < 400 && !in.stopped() && loading(in); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            engine_.loop().advance(1);
        }
        // A failed ASSERT leaves only this helper, not the test that called it, so the checks
        // after settle() still run.
        ASSERT_TRUE(in.stopped() || !loading(in)) << "the request never ended";
    }

    // The target is an absolute time of the loop, so the seconds settle() happened to use do not
    // matter: with the loop at 3, advance_to(60.5) moves it by 57.5.
    void advance_to(double seconds) { engine_.loop().advance(seconds - engine_.loop().now()); }

    // Declared before the engine and therefore destroyed after it: instances still alive at the
    // end of a test are released while the server still exists.
    std::unique_ptr<MarketSummaryServer> server_;
    int port_ = 0;
    // With a ManualClock, timers fire only when a test advances the loop, which makes the refresh
    // times exact however slow the machine is.
    Engine engine_{std::make_unique<ManualClock>()};
    std::vector<std::string> traces_;
};

TEST_F(ServerData, FirstRecalculationAsksOnceForTheWholeChartAndFillsItFromTheAnswer) {
    // The delay keeps the answer away long enough for the checks below to meet the indicator while
    // its request is still in flight.
    start_server({.knobs = {.delay_ms = 100}});
    auto data = chart(48);
    // Written in lower case here and as "Real Volume" in other tests: the lookup of an identifier
    // does not depend on case.
    HostedInstance& in = create("real volume", data);
    ASSERT_FALSE(in.stopped()) << in.stop_message();
    EXPECT_EQ(in.name(), "Real Volume(X)");
    in.recalculate();
    EXPECT_TRUE(in.awaiting_data());
    EXPECT_EQ(in.status(), loader_text("status_loading"));
    // Asked again while the request is in flight: dropped, and nothing is written.
    in.last_period_changed();
    for (int p = 0; p < 48; ++p) EXPECT_TRUE(std::isnan(in.main()[p])) << p;

    settle(in);
    EXPECT_FALSE(in.awaiting_data());
    EXPECT_EQ(in.status(), "");
    // One request in all shows that the update made during loading was dropped for good and not
    // queued to be sent after the answer.
    ASSERT_EQ(request_count(), 1u);
    const auto seen = last_request();
    EXPECT_EQ(seen.ver, "2");
    EXPECT_EQ(seen.sid, kSid);
    EXPECT_EQ(seen.interval, "H1");
    EXPECT_EQ(seen.offer_id, "1");
    EXPECT_EQ(seen.time_from, "202401010000");
    // 48 hourly bars from midnight on 1 January: the newest opens at 23:00 on 2 January, and the
    // request ends at that opening time.
    EXPECT_EQ(seen.time_to, "202401022300");
    const OutputSeries& v = in.main();
    EXPECT_EQ(v.identifier(), "v");
    EXPECT_EQ(v.precision(), 0);
    for (int p = 0; p < 48; ++p) EXPECT_EQ(v[p], thousands(amount_of(unix_seconds(data->date(p))))) << p;
}

TEST_F(ServerData, TransactionsShowsTheDealCountsAsTheServerGivesThem) {
    start_server();
    auto data = chart(24);
    HostedInstance& in = create("Transactions", data);
    in.recalculate();
    settle(in);
    EXPECT_EQ(in.name(), "Transactions(X)");
    // The counts must match exactly; putting them through thousands() would turn most small
    // numbers of deals into 0.
    for (int p = 0; p < 24; ++p) EXPECT_EQ(in.output("t")[p], deals_of(unix_seconds(data->date(p)))) << p;
}

TEST_F(ServerData, RefreshAsksForTheFourNewestPeriodsAfterANewPeriodAndOtherwiseForTheNewest) {
    engine_.services().set_trading_property(std::string(trading_property::kRefreshRate), "60");
    start_server();
    auto data = chart(48);
    HostedInstance& in = create("Real Volume", data);
    in.recalculate();
    settle(in);
    ASSERT_EQ(request_count(), 1u);

    // Half a second past the minute, so the timer due at 60 has fired whatever the seconds
    // settle() used before.
    advance_to(60.5);  // the first firing: no newest date seen yet
    settle(in);
    ASSERT_EQ(request_count(), 2u);
    // The chart's periods are 0 to 47, so the four newest are 44 to 47, the hours 20:00 to 23:00.
    EXPECT_EQ(last_request().time_from, "202401022000");
    EXPECT_EQ(last_request().time_to, "202401022300");

    advance_to(120.5);  // nothing new: the newest period alone
    settle(in);
    ASSERT_EQ(request_count(), 3u);
    EXPECT_EQ(last_request().time_from, "202401022300");
    EXPECT_EQ(last_request().time_to, "202401022300");

    // A new bar misses the loaded range and is asked for by itself.
    data->append(Bar{fields_to_date(2024, 1, 3), 1.1, 1.2, 1.0, 1.15, 10});
    in.new_period();
    settle(in);
    // This request comes from the new bar, not from the timer, and does not use up the wider
    // refresh: the next firing still asks for four periods.
    ASSERT_EQ(request_count(), 4u);
    EXPECT_EQ(last_request().time_from, "202401030000");
    EXPECT_EQ(in.main()[48], thousands(amount_of(unix_seconds(data->date(48)))));

    advance_to(180.5);  // a new period since the last firing: the four newest again
    settle(in);
    ASSERT_EQ(request_count(), 5u);
    // Periods 45 to 48 now, 21:00 to 00:00 of the next day.
    EXPECT_EQ(last_request().time_from, "202401022100");
    EXPECT_EQ(last_request().time_to, "202401030000");
    // The newest hours have been delivered several times by now. Their values still equal a single
    // row, so a later answer replaces what an earlier one stored and does not add to it.
    for (int p = 0; p < 49; ++p) EXPECT_EQ(in.main()[p], thousands(amount_of(unix_seconds(data->date(p))))) << p;
}

TEST_F(ServerData, OlderHistoryIsAskedUpToTheLoadedRangeOverlappingItByOneBar) {
    // The server has rows from 10:00 on only.
    std::string csv;
    // After the time, amounts and deal counts alternate: 1000 in one deal and 2000 in two add up
    // to the 3000 expected below. Hours from 10 on have two digits, so they need no leading zero.
    for (int h = 10; h < 24; ++h) csv += "H1,1,20240101" + std::to_string(h) + "00,1000,1,2000,2,0,0,0,0\n";
    start_server({.csv_path = write_csv(csv)});
    HostedInstance& in = create("Real Volume", chart(24));
    in.recalculate();
    settle(in);  // rows 10..23; the recompute from 0 misses at period 0
    ASSERT_EQ(request_count(), 2u);
    EXPECT_EQ(last_request().time_from, "202401010000");
    // The older request ends at 10:00, the first hour already held, so the two ranges meet without
    // a hole between them.
    EXPECT_EQ(last_request().time_to, "202401011000");
    settle(in);  // only the overlapping bar came: the older range counts as loaded
    for (int p = 0; p < 10; ++p) EXPECT_TRUE(std::isnan(in.main()[p])) << p;
    for (int p = 10; p < 24; ++p) EXPECT_EQ(in.main()[p], 3000) << p;
    in.recalculate();
    // A new request would set the loading status within recalculate() itself, so the check needs
    // no settle() before it.
    EXPECT_FALSE(loading(in)) << "the range without rows was asked for again";
}

TEST_F(ServerData, WeekChartAsksForDaysAndAddsTheDaysOfAWeekWithinOneAnswer) {
    engine_.services().set_trading_property(std::string(trading_property::kRefreshRate), "60");
    start_server();
    const double monday = fields_to_date(2024, 1, 1);
    // Five bars seven days apart, each opening on a Monday; the newest opens on 29 January and its
    // week ends on 5 February.
    auto data = chart(5, "W1", monday, 7);
    HostedInstance& deals = create("Transactions", data);
    HostedInstance& volume = create("Real Volume", data);
    deals.recalculate();
    volume.recalculate();
    settle(deals);
    settle(volume);
    // The two indicators share the bars but not their loading: each sends a request of its own.
    ASSERT_EQ(request_count(), 2u);
    const auto seen = last_request();
    EXPECT_EQ(seen.interval, "D1");
    EXPECT_EQ(seen.time_from, "202401010000");
    EXPECT_EQ(seen.time_to, "202402050000");  // the end of the newest week

    auto expect_week_sums = [&] {
        // The expected amount is rounded once, after the seven days are added. Seven days of 600
        // make 4200, shown as 4000; rounding each day first would give 7000.
        for (int w = 0; w < 5; ++w) {
            double count = 0, amount = 0;
            for (int d = 0; d < 7; ++d) {
                const long long day = unix_seconds(monday + 7 * w + d);
                count += deals_of(day);
                amount += amount_of(day);
            }
            EXPECT_EQ(deals.output("t")[w], count) << "week " << w;
            EXPECT_EQ(volume.output("v")[w], thousands(amount)) << "week " << w;
        }
    };
    expect_week_sums();
    // A later answer covering the same weeks replaces them with its first row and adds its further rows.
    advance_to(60.5);
    settle(deals);
    settle(volume);
    // Both refresh timers have fired once, which adds two requests to the first two.
    ASSERT_EQ(request_count(), 4u);
    // The refreshed weeks must come out the same as before. If the first row of the new answer did
    // not replace the stored sum, these weeks would be counted twice.
    expect_week_sums();
}

TEST_F(ServerData, RowsOutsideTheChartCountForRealVolumeOnlyInTheBarThatHoldsThem) {
    start_server({.knobs = {.out_of_range = true}});
    auto data = chart(24);
    HostedInstance& volume = create("Real Volume", data);
    HostedInstance& deals = create("Transactions", data);
    volume.recalculate();
    deals.recalculate();
    settle(volume);
    settle(deals);
    ASSERT_EQ(request_count(), 2u);
    // The answer held a row for 2024-01-02 00:00, after the chart: Real Volume kept it.
    data->append(Bar{fields_to_date(2024, 1, 2), 1.1, 1.2, 1.0, 1.15, 10});
    // The bars are shared, but each indicator has to be told of the new one by its own call, which
    // lets the two be compared step by step.
    volume.new_period();
    EXPECT_FALSE(loading(volume)) << "asked for a bar it holds";
    EXPECT_EQ(volume.main()[24], thousands(amount_of(unix_seconds(data->date(24)))));
    deals.new_period();
    settle(deals);
    // Two first loads and one more: only Transactions had to ask again, because it had not kept
    // the row beyond its chart.
    EXPECT_EQ(request_count(), 3u);
    EXPECT_EQ(deals.main()[24], deals_of(unix_seconds(data->date(24))));
}

TEST_F(ServerData, RoundingAndBarsWithoutARowFromHandWrittenRows) {
    // resV 12499, 12500 and 499 (split over the four amounts); 37 deals; no row at 03:00.
    const std::string csv =
        "H1,1,202401010000,12000,10,499,20,0,3,0,4\n"
        "H1,1,202401010100,2500,1,10000,1,0,0,0,0\n"
        "H1,1,202401010200,100,0,100,0,99,0,200,0\n"
        "H1,1,202401010400,0,0,0,0,0,0,0,0\n";
    // The same rows are served with both line endings. A carriage return left on a line would sit
    // right after the last count, here the 4 that completes the 37 deals.
    for (bool crlf : {true, false}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        start_server({.csv_path = write_csv(csv), .knobs = {.crlf = crlf}});
        HostedInstance& volume = create("Real Volume", chart(5));
        HostedInstance& deals = create("Transactions", chart(5));
        volume.recalculate();
        deals.recalculate();
        settle(volume);
        settle(deals);
        // The last two entries differ on purpose: no row at 03:00 leaves the period empty, while
        // the row of zeros at 04:00 is a value and shows 0. The 499 at 02:00 is also 0, by
        // rounding.
        const double expected_volume[] = {12000, 13000, 0, kNoValue, 0};
        const double expected_deals[] = {37, 2, 0, kNoValue, 0};
        for (int p = 0; p < 5; ++p) {
            // An empty period is NaN, which is unequal even to itself, so EXPECT_EQ could not
            // check it.
            if (std::isnan(expected_volume[p])) {
                EXPECT_TRUE(std::isnan(volume.main()[p])) << p;
                EXPECT_TRUE(std::isnan(deals.main()[p])) << p;
            } else {
                EXPECT_EQ(volume.main()[p], expected_volume[p]) << p;
                EXPECT_EQ(deals.main()[p], expected_deals[p]) << p;
            }
        }
        // The indicators go before their server does, and the next round starts with new ones that
        // hold no rows from this round.
        engine_.remove(volume);
        engine_.remove(deals);
        server_.reset();
    }
}

TEST_F(ServerData, PriceDataZoneIsConvertedToUtcAndBackAcrossAClockChange) {
    engine_.services().set_price_zone("America/New_York");
    start_server();
    // New York local hours of 2024-03-10; 02:00 does not exist that night.
    const int hours[] = {0, 1, 3, 4, 5};
    SourceInfo info;
    auto data = PriceData::bars(info, true);
    // The bars lie an hour apart in real time although their local dates jump from 01:00 to 03:00.
    for (int h : hours) data->append(Bar{fields_to_date(2024, 3, 10, h), 1.1, 1.2, 1.0, 1.15, 10});
    HostedInstance& in = create("Transactions", data);
    in.recalculate();
    settle(in);
    EXPECT_EQ(last_request().time_from, "202403100500");  // 00:00 EST
    EXPECT_EQ(last_request().time_to, "202403100900");    // 05:00 EDT
    // The first two bars are five hours behind UTC and the last three only four, so local 0, 1, 3,
    // 4, 5 become 5, 6, 7, 8, 9 without a gap. One fixed offset for the whole chart would put one
    // side of the change an hour off.
    const int utc_hours[] = {5, 6, 7, 8, 9};
    for (int p = 0; p < 5; ++p)
        EXPECT_EQ(in.main()[p], deals_of(unix_seconds(fields_to_date(2024, 3, 10, utc_hours[p])))) << p;
}

TEST_F(ServerData, ValuesInTheQueryArePercentEncodedAndArriveUnchanged) {
    // Each odd character would do damage if sent as it is: the ampersand would start another
    // parameter, the hash sign would begin a fragment, and the space would break the request line.
    const std::string sid = "a&b=c #x";
    start_server({.sessions = {sid}});
    engine_.services().set_trading_property(std::string(trading_property::kSessionId), sid);
    // Sent unencoded, this offer would reach the server as offer 1 followed by a second offerID
    // parameter.
    engine_.services().set_instrument({"EUR/USD", "1&offerID=9", 0.0001, 5});
    auto data = chart(3);
    HostedInstance& in = create("Transactions", data);
    in.recalculate();
    settle(in);
    ASSERT_EQ(request_count(), 1u);
    EXPECT_EQ(last_request().sid, sid);
    EXPECT_EQ(last_request().offer_id, "1&offerID=9");
    // The server generates its amounts per offer, so this value also proves that the answer
    // belongs to the whole odd offer and not to offer 1.
    EXPECT_EQ(in.main()[0], deals_of(unix_seconds(data->date(0)), "1&offerID=9"));

    EXPECT_EQ(percent_encode("Abc-._~09"), "Abc-._~09");
    // Codes below 16 keep two digits: the line feed becomes %0A, with capital hexadecimal letters.
    EXPECT_EQ(percent_encode("a&b=c #\n"), "a%26b%3Dc%20%23%0A");
}

TEST_F(ServerData, TradingSimulationMovesTheEndOfRealVolumeRequestsOnly) {
    engine_.services().set_trading_property(std::string(trading_property::kSimulation), "1");
    start_server();
    HostedInstance& volume = create("Real Volume", chart(24));
    volume.recalculate();
    settle(volume);
    EXPECT_EQ(last_request().time_to, "202412222300");  // 2024-01-01 23:00 and 356 days: day 357 of a leap year
    HostedInstance& deals = create("Transactions", chart(24));
    deals.recalculate();
    settle(deals);
    // The same 24 bars under the same property, yet this request ends at the newest bar itself.
    EXPECT_EQ(last_request().time_to, "202401012300");
}

// Answers the loader must survive: nothing is stored, nothing stops, and the
// next update that misses the loaded range asks again.
TEST_F(ServerData, UnusableAnswersStoreNothingAndTheNextMissAsksAgain) {
    // Each case pairs a way for the answer to fail with the reason the user is shown. The reasons
    // are matched word for word inside the status text.
    struct Case {
        const char* what;
        Knobs knobs;
        std::string sid;
        std::string reason;  // shown in the status text
        bool names_address;  // a failed request says where it asked
    };
    const Case cases[] = {
        {"HTTP 500", {.fail_500 = true}, kSid, "the server answered with HTTP status 500", true},
        {"no <body>", {.no_body = true}, kSid, "no rows in the answer", false},
        {"refused session", {}, "someone else", "the server answered with HTTP status 403", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_server({.knobs = c.knobs});
        // The server started above admits only kSid, so the case with another session is refused
        // by the server itself and needs no knob.
        engine_.services().set_trading_property(std::string(trading_property::kSessionId), c.sid);
        auto data = chart(6);
        HostedInstance& in = create("Real Volume", data);
        in.recalculate();
        settle(in);
        EXPECT_FALSE(in.stopped()) << in.stop_message();
        const std::string address = " (127.0.0.1 port " + std::to_string(server_port()) + ")";
        EXPECT_EQ(in.status(), fill_placeholder(loader_text("status_no_answer"), c.reason + (c.names_address ? address : "")));
        // A failed request has ended too: the indicator must not go on telling its host that data
        // is on the way.
        EXPECT_FALSE(in.awaiting_data());
        for (int p = 0; p < 6; ++p) EXPECT_TRUE(std::isnan(in.main()[p])) << p;
        // Checked here because the indicator is removed below, before TearDown() could look at it,
        // and because one case uses a session other than kSid.
        EXPECT_EQ(in.stop_message().find(c.sid), std::string::npos);

        // The refused session is left out, as the server would turn it away again. In the other
        // cases the same indicator recovers once the knobs are cleared, which shows that the
        // failed range was not marked as loaded.
        if (c.sid == kSid) {
            set_knobs({});
            in.recalculate();
            settle(in);
            for (int p = 0; p < 6; ++p)
                EXPECT_EQ(in.main()[p], thousands(amount_of(unix_seconds(data->date(p))))) << p;
            EXPECT_EQ(in.status(), "");
        }
        engine_.remove(in);
    }
}

TEST_F(ServerData, UnreadableRowsAreSkippedAndACutOffLastRowIsNotRead) {
    start_server({.knobs = {.malformed = true}});
    auto data = chart(8);
    HostedInstance& in = create("Transactions", data);
    in.recalculate();
    settle(in);
    for (int p = 0; p < 8; ++p) EXPECT_EQ(in.main()[p], deals_of(unix_seconds(data->date(p)))) << p;
    // The first indicator already holds all eight rows, so a new one is needed to see what a
    // cut-off answer leaves.
    engine_.remove(in);

    set_knobs({.truncate = true});
    HostedInstance& cut = create("Transactions", data);
    cut.recalculate();
    settle(cut);
    // The seven whole rows before the cut still count; only period 7, whose row is incomplete,
    // stays empty.
    for (int p = 0; p < 7; ++p) EXPECT_EQ(cut.main()[p], deals_of(unix_seconds(data->date(p)))) << p;
    EXPECT_TRUE(std::isnan(cut.main()[7]));
}

TEST_F(ServerData, ServerErrorTextsStopTheLoaderForGoodAndKeepTheValuesWritten) {
    engine_.services().set_trading_property(std::string(trading_property::kRefreshRate), "60");
    start_server();
    auto data = chart(6);
    HostedInstance& in = create("Real Volume", data);
    in.recalculate();
    settle(in);
    // The checks after the stop compare kept values, which means something only if the chart was
    // filled to its last bar first.
    ASSERT_FALSE(std::isnan(in.main()[5]));

    // The loader sends version 2, so a server that requires 3 answers the next request with its
    // error text. That request comes from the refresh timer, not from an update.
    set_knobs({.required_version = 3});
    advance_to(60.5);
    settle(in);
    ASSERT_TRUE(in.stopped());
    EXPECT_EQ(in.stop_message(), loader_text("err_update_required"));
    // Once stopped, the reason stands in the stop message alone and the loading text is gone from
    // the status.
    EXPECT_EQ(in.status(), "");
    for (int p = 0; p < 6; ++p) EXPECT_EQ(in.main()[p], thousands(amount_of(unix_seconds(data->date(p))))) << p;
    const std::size_t asked = request_count();
    // Several refreshes would have been due by 300 seconds at one a minute; together with the
    // update below they must add no request.
    advance_to(300);
    in.last_period_changed();
    EXPECT_EQ(request_count(), asked);

    // A bar size the server does not know.
    set_knobs({});
    HostedInstance& ticks = create("Transactions", chart(6, "t1"));
    ticks.recalculate();
    settle(ticks);
    ASSERT_TRUE(ticks.stopped());
    EXPECT_EQ(ticks.stop_message(), loader_text("err_unsupported_timeframe"));
    // The bar size went out unchanged, so this refusal is the server's answer, unlike that of a
    // month chart, which sends nothing.
    EXPECT_EQ(last_request().interval, "t1");
}

TEST_F(ServerData, MonthChartIsRefusedBeforeAnyRequest) {
    start_server();
    // "M1" stands for months here, as the step of 31 days shows.
    HostedInstance& in = create("Real Volume", chart(6, "M1", fields_to_date(2024, 1, 1), 31));
    // It has stopped already on creation, before any recalculation.
    ASSERT_TRUE(in.stopped());
    EXPECT_EQ(in.stop_message(), loader_text("err_unsupported_timeframe"));
    in.recalculate();
    engine_.loop().advance(100);
    EXPECT_EQ(request_count(), 0u);
}

TEST_F(ServerData, TwentyRunningServerDataInstancesAreAllowedNotTwentyOne) {
    start_server();
    auto data = chart(4);
    // These nineteen are never recalculated and still count towards the limit. The two kinds
    // alternate because the limit covers them together, not each kind by itself.
    for (int i = 0; i < 19; ++i) create(i % 2 ? "Real Volume" : "Transactions", data);
    HostedInstance& twentieth = create("Real Volume", data);
    twentieth.recalculate();
    EXPECT_FALSE(twentieth.stopped()) << twentieth.stop_message();
    // The twentieth also completes its load, so the limit leaves room for exactly this many
    // working indicators.
    settle(twentieth);
    HostedInstance& twenty_first = create("Transactions", data);
    twenty_first.recalculate();
    ASSERT_TRUE(twenty_first.stopped());
    EXPECT_EQ(twenty_first.stop_message(), loader_text("err_too_many_indi"));
}

TEST_F(ServerData, ReleaseWithARequestInFlightEndsAndStopsAsking) {
    // Twenty real seconds, far longer than the test should take: the answer cannot arrive by
    // chance before the indicator is removed.
    start_server({.knobs = {.delay_ms = 20'000}});
    HostedInstance& in = create("Real Volume", chart(4));
    in.recalculate();
    ASSERT_TRUE(in.awaiting_data());
    engine_.remove(in);  // waits a bounded time, then abandons the request
    // No timer may remain after the removal, since one that fired later would call into an
    // indicator that no longer exists.
    EXPECT_FALSE(engine_.loop().has_timers());
}

TEST(ServerDataPreparation, InstrumentCheckAndSessionIdentifier) {
    struct Case {
        const char* instrument;
        bool only_name, with_sid;
        std::string message;  // empty: prepared
    };
    // Read together, the rows give the order of the checks. The list of instruments is checked
    // even when only the name is wanted; the offer and the session are looked at only for a full
    // preparation. "USD" passes the first check because it occurs inside the list text, then fails
    // for lack of an offer.
    const Case cases[] = {
        {"EUR/USD", false, true, ""},
        {"EUR/USD", true, false, ""},
        {"XAU/USD", true, true, fill_placeholder(loader_text("err_not_supported_instrument"), kSymbols)},
        {"XAU/USD", false, true, fill_placeholder(loader_text("err_not_supported_instrument"), kSymbols)},
        // Part of the list text passes the check; it has no row in the instrument table.
        {"USD", true, true, ""},
        {"USD", false, true, fill_placeholder(loader_text("err_no_offer_id"), "USD")},
        {"EUR/USD", false, false, loader_text("err_no_session_id")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.instrument) + (c.only_name ? " name only" : ""));
        // A new engine for each case, without the fixture, because the fixture would always set a
        // session.
        Engine engine(std::make_unique<ManualClock>());
        if (c.with_sid) engine.services().set_trading_property(std::string(trading_property::kSessionId), kSid);
        CreateOptions options;
        options.only_name = c.only_name;
        HostedInstance& in = engine.create("Real Volume", chart(4, "H1", fields_to_date(2024, 1, 1), 1.0 / 24, c.instrument),
                                           {}, options);
        // An indicator that is not stopped counts as an empty message, so one comparison covers
        // success and failure.
        EXPECT_EQ(in.stopped() ? in.stop_message() : "", c.message);
        if (c.only_name && c.message.empty()) {
            EXPECT_EQ(in.name(), "Real Volume(X)");
            // Asking for the name alone must leave the indicator without any series, so that it
            // costs nothing to ask.
            EXPECT_FALSE(in.created_anything());
        }
    }
    // Makes sure the placeholder is really filled with the list; comparing two texts built the
    // same way would not notice one that stayed empty.
    EXPECT_NE(fill_placeholder(loader_text("err_not_supported_instrument"), kSymbols).find("EUR/CAD"),
              std::string::npos);
}

TEST(ServerDataSettings, FallbacksOfTheAddressAndTheRefreshRate) {
    struct AddressCase {
        std::optional<std::string> property;
        std::string host;
        int port;
    };
    // Host and port fall back separately: a bad port keeps the host and becomes 80, an absent host
    // becomes localhost and keeps the port. Spaces around the port are ignored, and so is anything
    // after a second comma. 70000 is refused because ports end at 65535.
    const AddressCase addresses[] = {
        {std::nullopt, "localhost", 80}, {"", "localhost", 80},          {"example.test", "example.test", 80},
        {"h,8080", "h", 8080},           {"h, 8081 ,x", "h", 8081},      {"h,port", "h", 80},
        {"h,70000", "h", 80},            {",9000", "localhost", 9000},
    };
    for (const auto& c : addresses) {
        const ServerAddress a = server_address(c.property, kDefaultServer);
        EXPECT_EQ(a.host, c.host) << c.property.value_or("(none)");
        EXPECT_EQ(a.port, c.port) << c.property.value_or("(none)");
    }
    // Whatever is not a positive number gives 30 seconds. "nan" has its own entry because it
    // compares false with every number, so a test for values of 0 or less would let it through.
    // 2.5 becomes 3, not 2.
    const std::pair<std::optional<std::string>, int> rates[] = {
        {std::nullopt, 30}, {"", 30}, {"abc", 30}, {"0", 30}, {"-5", 30}, {"nan", 30}, {"15", 15}, {"2.5", 3},
    };
    for (const auto& [property, seconds] : rates) EXPECT_EQ(refresh_interval(property), seconds) << property.value_or("(none)");
}

TEST_F(ServerData, UnusableRefreshRateRefreshesEveryThirtySeconds) {
    engine_.services().set_trading_property(std::string(trading_property::kRefreshRate), "0");
    start_server();
    // Six bars, because a refresh does nothing on a chart of fewer than four.
    HostedInstance& in = create("Transactions", chart(6));
    in.recalculate();
    settle(in);
    advance_to(29.5);
    EXPECT_FALSE(loading(in)) << "a request before the thirtieth second";
    // The checks at 29.5 and 30.5 enclose the firing at 30, so a rate taken as 0 or as some other
    // default would show up.
    advance_to(30.5);
    EXPECT_TRUE(loading(in));
    settle(in);
    EXPECT_EQ(request_count(), 2u);
}

TEST_F(ServerData, RefreshDoesNothingOnFewerThanFourPeriods) {
    engine_.services().set_trading_property(std::string(trading_property::kRefreshRate), "10");
    start_server();
    HostedInstance& in = create("Real Volume", chart(3));
    in.recalculate();
    settle(in);
    // Many firings at a rate of 10 seconds, and none of them may send anything.
    advance_to(100);
    EXPECT_FALSE(loading(in));
    settle(in);
    EXPECT_EQ(request_count(), 1u);
}

// Hourly bars from 2024-01-01 00:00 with the given closes.
std::shared_ptr<PriceData> chart_with_closes(const std::vector<double>& closes) {
    // Only the closes vary, because the balance adds or subtracts a bar's volume by the direction
    // of its close.
    auto data = PriceData::bars(SourceInfo{}, true);
    for (std::size_t p = 0; p < closes.size(); ++p)
        data->append(Bar{fields_to_date(2024, 1, 1) + p / 24.0, 1.0, 2.0, 0.5, closes[p], 10});
    return data;
}

TEST_F(ServerData, DirectionalRealVolumeKeepsBuyAndSellApartWithItsOwnRounding) {
    // boa 100.4, bca 0, soa 50.5, sca 0: total 151, buy 100, sell -50, net 49.
    start_server({.csv_path = write_csv("H1,1,202401010000,50.5,1,100.4,1,0,0,0,0\n"
                                        "H1,1,202401010100,0,0,0,0,0,0,0,0\n")});
    // Each figure is rounded from the raw amounts, not from the other rounded figures. The net is
    // 100.4 - 50.5 = 49.9, cut down to 49, whereas the rounded buy and sell bars would give 100 -
    // 50 = 50.
    auto data = chart(2);
    HostedInstance& hidden = create("Directional_Real_Volume", data);
    ParameterSet all_shown(*engine_.find("Directional_Real_Volume"));
    // The stored values read backwards: "0" shows a series and "1" hides it.
    all_shown.set_text("Show_Net_Volume", "0");
    all_shown.set_text("Show_Total_Volume", "0");
    HostedInstance& shown = engine_.create(data, all_shown);
    for (HostedInstance* in : {&hidden, &shown}) {
        in->recalculate();
        settle(*in);
        ASSERT_FALSE(in->stopped()) << in->stop_message();
    }
    EXPECT_EQ(shown.name(), "Directional Real Volume(X)");

    // By default only the buy and sell bars are drawn; total and net are still computed.
    ASSERT_EQ(hidden.outputs().size(), 2u);
    // The explicit size_t picks the overload that takes an index and not the one that takes an
    // identifier.
    EXPECT_EQ(hidden.output(std::size_t{0}).identifier(), "v_b");
    EXPECT_EQ(hidden.output(std::size_t{1}).identifier(), "v_s");
    EXPECT_EQ(hidden.output("v_b")[0], 100);
    EXPECT_EQ(hidden.output("v_s")[0], -50);
    // A hidden series moves to the internal ones and keeps its values, so the same numbers are
    // found there, total first and net second.
    ASSERT_EQ(hidden.internals().size(), 2u);
    EXPECT_EQ((*hidden.internals()[0])[0], 151);  // total
    EXPECT_EQ((*hidden.internals()[1])[0], 49);   // net

    ASSERT_EQ(shown.outputs().size(), 4u);
    const char* ids[] = {"v_t", "v_b", "v_s", "v_n"};
    const double expected[] = {151, 100, -50, 49};
    // Once everything is shown, the order of the outputs is fixed as total, buy, sell, net, and
    // nothing is left among the internal series. The second row is all zeros and must give 0 in
    // each of them.
    for (int i = 0; i < 4; ++i) {
        const OutputSeries& s = shown.output(std::size_t(i));
        EXPECT_EQ(s.identifier(), ids[i]);
        EXPECT_EQ(s[0], expected[i]) << ids[i];
        EXPECT_EQ(s[1], 0) << ids[i];
        EXPECT_EQ(s.draw_kind(), DrawKind::Histogram);
        EXPECT_EQ(s.precision(), 0);
    }
    EXPECT_EQ(shown.output("v_t").full_name(), "Total");
    EXPECT_EQ(shown.output("v_n").color(), (Color{0, 0, 0}));
    EXPECT_TRUE(shown.internals().empty());

    // The one server-data indicator that traces its loading; the query without its session.
    auto traced = [&](std::string_view start) {
        // Counts lines by how they begin, since their ends vary. Each count below is 2 because
        // both indicators load the same two rows and trace the same lines.
        return std::count_if(traces_.begin(), traces_.end(),
                             [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    };
    EXPECT_EQ(traced("Load VEMRA Candles /vemrasa/servlet?RT=VEMRA&ver=2&sid=&interval=H1&offerID=1&timeFrom="), 2);
    EXPECT_EQ(traced("loaded candle 202401010000 idx 2401010000"), 2);
    EXPECT_EQ(traced("found candle 202401010100"), 2);
    EXPECT_EQ(traced("Lowest idx=2401010000 Highest idx=2401010100 vemra.loadingFromIdx=2401010000"), 2);
    EXPECT_EQ(traced("updateFrom 0 loaded 2"), 2);
    EXPECT_EQ(traced("commonAsyncOperationFinished -> "), 2);
}

TEST_F(ServerData, DirectionalRealVolumeSellsHalfAUnitAsZeroNotMinusZero) {
    // soa 0.5: sell = floor(-1 * (0.5 - 0.5)) = floor(0) = 0, a plain zero; net floor(-0.5) = -1.
    start_server({.csv_path = write_csv("H1,1,202401010000,0.5,1,0,0,0,0,0,0\n")});
    HostedInstance& in = create("Directional_Real_Volume", chart(1));
    in.recalculate();
    settle(in);
    ASSERT_FALSE(in.stopped()) << in.stop_message();
    EXPECT_EQ(in.output("v_s")[0], 0);
    // EXPECT_EQ takes -0.0 and 0.0 as equal, so only the sign bit tells them apart. The danger is
    // real: 0.0 times -1 is -0.0, and floor() keeps that sign.
    EXPECT_FALSE(std::signbit(in.output("v_s")[0]));
    // The net of -0.5 goes down to -1 although the sell bar beside it shows 0, because each is
    // rounded by itself.
    EXPECT_EQ((*in.internals()[1])[0], -1);
}

TEST_F(ServerData, OnBalanceRealVolumeCarriesItsBalanceOverABarWithoutARow) {
    // resV 1499, 1500, no row, 4000, 7000; closes up, up, up, down, level.
    start_server({.csv_path = write_csv("H1,1,202401010000,0,0,1499,1,0,0,0,0\n"
                                        "H1,1,202401010100,0,0,1500,1,0,0,0,0\n"
                                        "H1,1,202401010300,1000,0,3000,1,0,0,0,0\n"
                                        "H1,1,202401010400,0,0,0,0,7000,1,0,0\n")});
    // The third bar has a close but no row, so its rise from 1.1 to 1.2 adds nothing to the
    // balance.
    HostedInstance& in = create("On_Balance_Real_Volume", chart_with_closes({1.0, 1.1, 1.2, 1.1, 1.1}));
    in.recalculate();
    settle(in);
    EXPECT_EQ(in.name(), "On Balance Real Volume(X)");
    const OutputSeries& obv = in.output("obv");
    EXPECT_EQ(obv.draw_kind(), DrawKind::Line);
    EXPECT_EQ(obv.width(), 1);
    // 1499 rounds to 1000, 1500 to 2000: 1000, 3000, carried 3000, 3000 - 4000, level -1000.
    const double expected[] = {1000, 3000, 3000, -1000, -1000};
    // Bar 3 is measured against the close of bar 2, which has no row: 1.1 after 1.2 is a fall and
    // takes 4000 away. Measured against bar 1, whose close is also 1.1, it would be level and the
    // balance would stay at 3000.
    for (int p = 0; p < 5; ++p) EXPECT_EQ(obv[p], expected[p]) << p;
    const Series& v = *in.internals()[0];
    EXPECT_EQ(v[1], 2000);
    // The volume itself stays empty where there is no row; only the balance is carried over.
    EXPECT_TRUE(std::isnan(v[2]));
    engine_.remove(in);

    // Without a row for the first bar the balance starts at the first bar that has one.
    server_.reset();
    start_server({.csv_path = write_csv("H1,1,202401010100,0,0,1500,1,0,0,0,0\n"
                                        "H1,1,202401010200,0,0,4000,1,0,0,0,0\n")});
    HostedInstance& late = create("On_Balance_Real_Volume", chart_with_closes({1.0, 1.1, 1.0}));
    late.recalculate();
    settle(late);
    ASSERT_FALSE(late.stopped()) << late.stop_message();
    // Nothing exists yet that could be carried, so the period stays empty and does not start at 0.
    EXPECT_TRUE(std::isnan(late.output("obv")[0]));
    EXPECT_EQ(late.output("obv")[1], 2000);
    // The close falls from 1.1 to 1.0, so the 4000 is subtracted: 2000 - 4000 = -2000.
    EXPECT_EQ(late.output("obv")[2], -2000);
}

TEST_F(ServerData, MarketMoversIndexIsTheAmountPerDealAndNothingWithoutDeals) {
    // 1,500,000 over 300 deals; 0 deals; 1000 over 3; no row.
    start_server({.csv_path = write_csv("H1,1,202401010000,500000,100,1000000,200,0,0,0,0\n"
                                        "H1,1,202401010100,0,0,8000,0,0,0,0,0\n"
                                        "H1,1,202401010200,0,1,1000,2,0,0,0,0\n"
                                        "H1,1,202401010400,0,1,10,1,0,0,0,0\n")});
    HostedInstance& in = create("Market_Movers_Index", chart(5));
    in.recalculate();
    settle(in);
    EXPECT_EQ(in.name(), "Market Movers Index(X)");
    ASSERT_EQ(in.outputs().size(), 1u);
    const OutputSeries& index = in.output("t");
    EXPECT_EQ(index.full_name(), "Market Movers Index");
    EXPECT_EQ(index.precision(), 0);
    EXPECT_EQ(index[0], 5000);
    // Periods 1 and 3 are both empty for different reasons: the first has an amount but no deals
    // to divide it by, the second has no row at all.
    EXPECT_TRUE(std::isnan(index[1]));
    EXPECT_EQ(index[2], 1000.0 / 3);  // unrounded
    EXPECT_TRUE(std::isnan(index[3]));
    // 10 over two deals. The amount is divided as it came; rounded to thousands it would be 0, and
    // so would the index.
    EXPECT_EQ(index[4], 5);
    ASSERT_EQ(in.internals().size(), 2u);
    // The two series behind the index keep what the server sent even where the index shows
    // nothing.
    EXPECT_EQ((*in.internals()[0])[1], 8000);  // v
    EXPECT_EQ((*in.internals()[1])[1], 0);     // t
}

TEST_F(ServerData, MarketMoversIndexEmptiesThePeriodARefreshBringsToNoDeals) {
    // The newest hour first comes with 700 over 2 deals, 350 a deal; the
    // refresh after a minute brings it with the same amount and no deal.
    engine_.services().set_trading_property(std::string(trading_property::kRefreshRate), "60");
    const std::string hours = "H1,1,202401010000,0,0,1000,1,0,0,0,0\n"
                              "H1,1,202401010100,0,0,2000,4,0,0,0,0\n"
                              "H1,1,202401010200,0,0,900,3,0,0,0,0\n";
    start_server({.csv_path = write_csv(hours + "H1,1,202401010300,0,0,700,2,0,0,0,0\n")});
    auto data = chart(4);
    HostedInstance& in = create("Market_Movers_Index", data);
    in.recalculate();
    settle(in);
    ASSERT_FALSE(in.stopped()) << in.stop_message();
    const OutputSeries& index = in.output("t");
    // Amount over deals for each hour: 1000/1, 2000/4, 900/3 and 700/2.
    const double before[] = {1000, 500, 300, 350};
    for (int p = 0; p < 4; ++p) ASSERT_EQ(index[p], before[p]) << p;

    // The same server, now without the deals of the newest hour.
    const int port = server_port();
    // The old server must be gone before the new one can take over its port. The port stays the
    // same so that the running indicator, set up with the old address, reaches the new server.
    server_.reset();
    start_server({.port = port, .csv_path = write_csv(hours + "H1,1,202401010300,0,0,700,0,0,0,0,0\n")});
    advance_to(60.5);
    settle(in);
    // The new server starts its own list of requests, so the one counted here is the refresh and
    // not the first load.
    ASSERT_EQ(request_count(), 1u) << "the refresh did not reach the server";
    EXPECT_EQ(last_request().time_to, "202401010300");
    ASSERT_FALSE(in.stopped()) << in.stop_message();
    // Leaving the period unwritten would not be enough: the 350 from the first load would stay on
    // the chart, so the refresh has to clear it.
    EXPECT_FALSE(index.has_value(3)) << index[3];
    EXPECT_EQ((*in.internals()[1])[3], 0);  // t, the deals
    for (int p = 0; p < 3; ++p) EXPECT_EQ(index[p], before[p]) << p;

    // As a first load of that answer leaves it.
    HostedInstance& fresh = create("Market_Movers_Index", chart(4));
    // A chart must not depend on how it came about: loading once has to give the same picture as
    // loading and then refreshing.
    fresh.recalculate();
    settle(fresh);
    EXPECT_FALSE(fresh.output("t").has_value(3));
    for (int p = 0; p < 3; ++p) EXPECT_EQ(fresh.output("t")[p], before[p]) << p;
}

TEST(ServerDataDeclarations, DirectionalOnBalanceAndMarketMovers) {
    const Engine engine;
    struct Row {
        const char* group;
        const char* id;
        ParameterKind kind;
        ParamValue value;
        std::optional<double> minimum, maximum;
        std::string label, description;
        // The flag and the alternatives have defaults, so the rows of plain parameters can leave
        // them out.
        ParameterFlag flag = ParameterFlag::None;
        std::vector<std::pair<std::string, std::string>> alternatives = {};
    };
    auto expect = [](const Declaration& d, const std::vector<Row>& rows) {
        EXPECT_EQ(d.name(), d.text("name"));
        EXPECT_EQ(d.description(), d.text("desc"));
        EXPECT_EQ(d.group_tag(), d.text("group"));
        EXPECT_EQ(d.required_source(), SourceKind::Bar);
        EXPECT_EQ(d.placement(), Placement::OwnPane);
        // An ASSERT, because the loop below indexes both lists in step and would run past the
        // shorter one. Parameters are compared by position, so their order belongs to what is
        // checked.
        ASSERT_EQ(d.parameters().size(), rows.size()) << d.identifier();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Parameter& p = d.parameters()[i];
            const Row& r = rows[i];
            SCOPED_TRACE(d.identifier() + " " + r.id);
            EXPECT_EQ(p.identifier, r.id);
            EXPECT_EQ(p.group, r.group);
            EXPECT_EQ(p.kind, r.kind);
            EXPECT_EQ(p.default_value, r.value);
            EXPECT_EQ(p.minimum, r.minimum);
            EXPECT_EQ(p.maximum, r.maximum);
            EXPECT_EQ(p.label, r.label);
            EXPECT_EQ(p.description, r.description);
            EXPECT_EQ(p.flag, r.flag);
            ASSERT_EQ(p.alternatives.size(), r.alternatives.size());
            for (std::size_t a = 0; a < r.alternatives.size(); ++a) {
                EXPECT_EQ(p.alternatives[a].shown, r.alternatives[a].first);
                EXPECT_EQ(p.alternatives[a].stored, r.alternatives[a].second);
            }
        }
    };
    // Literal labels, empty descriptions; "0" shows, "1" hides.
    const std::vector<std::pair<std::string, std::string>> yes_no{{"Yes", "0"}, {"No", "1"}};
    // The two options come first; the loop below then adds a colour and a width for each kind of
    // bar, ten parameters in all.
    std::vector<Row> drv{
        {"Options", "Show_Net_Volume", ParameterKind::Choice, std::string("1"), {}, {}, "Show net volume", "",
         ParameterFlag::None, yes_no},
        {"Options", "Show_Total_Volume", ParameterKind::Choice, std::string("1"), {}, {}, "Show Total volume", "",
         ParameterFlag::None, yes_no},
    };
    const std::tuple<const char*, const char*, const char*, Color> kinds[] = {
        {"Bclr", "Bwidth", "Buy", Color{0, 96, 191}},
        {"Sclr", "Swidth", "Sell", Color{219, 0, 0}},
        {"Nclr", "Nwidth", "Net", Color{0, 0, 0}},
        {"Tclr", "Twidth", "Total", Color{192, 192, 192}},
    };
    for (const auto& [color_id, width_id, name, color] : kinds) {
        drv.push_back({"Style", color_id, ParameterKind::Color, color, {}, {}, std::string("Color of ") + name + " bars", ""});
        drv.push_back({"Style", width_id, ParameterKind::Integer, 100, 1, 100, std::string("Width of ") + name + " bars", ""});
    }
    expect(*engine.find("Directional_Real_Volume"), drv);

    for (const char* id : {"On_Balance_Real_Volume", "Market_Movers_Index"}) {
        const Declaration& d = *engine.find(id);
        // The labels of colour and width come from the indicator's own text table, while "Line
        // style" is a fixed text, the same for both indicators.
        expect(d, {{"Style", "clr", ParameterKind::Color, Color{0, 96, 191}, {}, {}, d.text("color"), ""},
                   {"Style", "width", ParameterKind::Integer, 1, 1, 5, d.text("width"), ""},
                   {"Style", "style", ParameterKind::Integer, static_cast<int>(LineStyle::Solid), {}, {}, "Line style",
                    "Line style", ParameterFlag::PlainLineStyle}});
    }
}

TEST(ServerDataKeys, TimeKeyAndRequestTime) {
    // Hand-computed from the key's definition.
    EXPECT_EQ(timeToKey(fields_to_date(2015, 1, 2, 13, 5)), 1501021305);
    // The seconds are cut off, not rounded: 13:05:59 has the same key as 13:05:00.
    EXPECT_EQ(timeToKey(fields_to_date(2015, 1, 2, 13, 5, 59)), 1501021305);
    // From late 2021 on such keys exceed 2,147,483,647, the largest signed 32-bit value, so this
    // one also shows that the key is held in a wider type.
    EXPECT_EQ(timeToKey(fields_to_date(2024, 12, 31, 23, 59)), 2412312359);
    // The time in a request has a year of four digits where the key has two; the seconds are
    // dropped here as well.
    EXPECT_EQ(formatDate(fields_to_date(2015, 1, 2, 3, 4, 5)), "201501020304");
}

}  // namespace
}  // namespace barwise
