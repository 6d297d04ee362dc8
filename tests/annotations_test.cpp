// The chart annotations: SHOWTIMETOEND's countdown under a hand-moved clock
// that is also the trading server's, and the NEWS placeholder.
#include <gtest/gtest.h>

#include <cctype>
#include <string>



#include "framework/dates.h"
#include "host/engine.h"
#include "tests/command.h"
#include "tests/support.h"

namespace barwise {
namespace {

// Bars of one size from `start`, `step` days apart, on a chart that receives prices.
std::shared_ptr<PriceData> live_chart(int n, std::string bar_size, double start, double step, bool alive = true) {
    // Dates are counted in days, so an hour is 1.0 / 24 and a second 1.0 / 86400. The newest bar
    // starts at `start + (n - 1) * step`; a test that wants it at a given date must step back from
    // there, as with three hourly bars from `newest - 2.0 / 24`.
    SourceInfo info;
    info.bar_size = std::move(bar_size);
    info.alive = alive;
    auto data = PriceData::bars(info, true);
    for (int p = 0; p < n; ++p) data->append(Bar{start + p * step, 1.1, 1.2, 1.0, 1.15, 10});
    return data;
}

// The trading server's time is the engine's: the event loop's clock, moved by hand.
std::unique_ptr<ManualClock> clock_at(double date) {
    auto clock = std::make_unique<ManualClock>();
    clock->set_date(date);
    return clock;
}

// Shares one engine and one clock among the steps of a test. The usual order is to set the clock,
// create an instance, then advance the engine's loop, which fires the countdown's timer and writes
// the status. Tests that need a new starting moment for each case build an engine of their own
// instead.
class TimeToEnd : public ::testing::Test {
protected:
    // The clock reads `server_start` now.
    void server_clock_from(double server_start) { clock_->set_date(server_start); }

    HostedInstance& create(std::shared_ptr<PriceData> data, const std::string& display = "0") {
        HostedInstance& in = engine_.create("SHOWTIMETOEND", std::move(data), {{"T", display}});
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function
        // returning a reference can't do.
        EXPECT_FALSE(in.stopped()) << in.stop_message();
        in.recalculate();
        return in;
    }

    std::unique_ptr<ManualClock> owned_clock_ = std::make_unique<ManualClock>();
    // The member order matters. This pointer is taken before the next member moves the ownership
    // into the engine; the move leaves the clock at its address, so the tests can still set it,
    // while `owned_clock_` is null from then on.
    ManualClock* clock_ = owned_clock_.get();
    Engine engine_{std::move(owned_clock_)};
};

TEST_F(TimeToEnd, HourlyBarTwentyMinutesAndFiveSecondsIn) {
    // elapsed 1205 s of 3600: remaining 2395 s = 0:39:55, ⌊1205 / 3600 × 100⌋ = 33 %.
    const double newest = fields_to_date(2024, 3, 5, 14);
    server_clock_from(newest + 1204.0 / 86400);  // the first firing comes a second later
    const std::pair<const char*, const char*> displays[] = {{"0", "0:39:55"}, {"1", "33%"}, {"2", "0:39:55 33%"}};
    // The three instances live in one engine and are kept by address, so one advance of the loop
    // has to serve them all.
    std::vector<HostedInstance*> instances;
    for (const auto& [display, text] : displays)
        instances.push_back(&create(live_chart(3, "H1", newest - 2.0 / 24, 1.0 / 24), display));
    engine_.loop().advance(1);
    for (std::size_t i = 0; i < instances.size(); ++i) {
        EXPECT_EQ(instances[i]->status(), displays[i].second) << displays[i].first;
        // Counted since creation: a total of 1 after the first firing also shows that creating and
        // recalculating asked for no redraw.
        EXPECT_EQ(instances[i]->redraw_requests(), 1);
    }
    // Every second again.
    engine_.loop().advance(10);
    // Ten seconds later 1215 s have elapsed and 2385 s remain, which is 39 min 45 s. Each of the
    // ten firings adds one redraw request to the first.
    EXPECT_EQ(instances[0]->status(), "0:39:45");
    EXPECT_EQ(instances[0]->redraw_requests(), 11);

    const HostedInstance& in = *instances[0];
    EXPECT_EQ(in.name(), "SHOWTIMETOEND(X)");
    ASSERT_EQ(in.outputs().size(), 1u);
    const OutputSeries& o = in.output("O");
    EXPECT_EQ(o.full_name(), "O");
    EXPECT_EQ(o.color(), kHostLabelColor);
    // The countdown appears in the status text alone; its declared output stays empty at every
    // bar.
    for (int p = 0; p < o.size(); ++p) EXPECT_FALSE(o.has_value(p)) << p;
}

TEST_F(TimeToEnd, ThePercentIsTheWholePartOfTheExactShare) {
    // 2052 s of 3600 is 57 % exactly, 1044 s is 29 % exactly; 5 s before the bar is -1 %
    // (the server clock behind the chart), 5 s in is 0 %.
    struct Case {
        int elapsed;
        const char* text;
    };
    // The exact shares catch rounding: in doubles 0.57 * 100 is slightly below 57 and 0.29 * 100
    // slightly below 29, so a plain floor of the product would show 56 and 28. The negative case
    // tells floor from truncation: -5 / 3600 is about -0.14 %, which floors to -1 but truncates to
    // 0.
    const Case cases[] = {{2052, "0:25:48 57%"}, {1044, "0:42:36 29%"}, {5, "0:59:55 0%"}, {-5, "1:00:05 -1%"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed);
        const double newest = fields_to_date(2024, 3, 5, 14);
        // Starts one second early because the advance below adds it back; for -5 the clock begins
        // 6 s before the bar.
        Engine engine(clock_at(newest + (c.elapsed - 1) / 86400.0));
        HostedInstance& in = engine.create("SHOWTIMETOEND", live_chart(2, "H1", newest - 1.0 / 24, 1.0 / 24),
                                           {{"T", std::string("2")}});
        // No recalculation is asked for here: creating the instance is enough for the timer to
        // fire and write the text.
        engine.loop().advance(1);
        EXPECT_EQ(in.status(), c.text);
    }
}

TEST(TimeToEndZone, TheServerTimeIsReadInThePriceDataZone) {
    // Bars dated in New York time (UTC - 5 in March before the clock change); the
    // clock runs in UTC: 19:20:05 UTC is 14:20:05 there, 20 min 5 s into the 14:00 bar.
    const double newest = fields_to_date(2024, 3, 5, 14);
    Engine engine(clock_at(fields_to_date(2024, 3, 5, 19, 20, 4)));
    // Without the conversion 19:20:05 would lie more than five hours after the bar's start, past
    // its end, and the text would be empty.
    engine.services().set_price_zone("America/New_York");
    HostedInstance& in = engine.create("SHOWTIMETOEND", live_chart(2, "H1", newest - 1.0 / 24, 1.0 / 24));
    engine.loop().advance(1);
    EXPECT_EQ(in.status(), "0:39:55");
}

TEST(TimeToEndChoice, AStoredValueItDoesNotListShowsTheTime) {
    // A value kept from another version of the module: not a number reads as the time, as 0 does.
    const double newest = fields_to_date(2024, 3, 5, 14);
    // One value is no number at all, the other is a number outside the listed 0 to 2.
    for (const char* stored : {"x", "7"}) {
        SCOPED_TRACE(stored);
        auto engine = testing::engine_with_unlisted_choice("SHOWTIMETOEND", "T", stored);
        // The full 1205 s, not 1204: the timer is fired by hand below, so no loop advance adds the
        // last second.
        engine->services().set_fixed_now(newest + 1205.0 / 86400);
        HostedInstance& in = engine->create("SHOWTIMETOEND", live_chart(2, "H1", newest - 1.0 / 24, 1.0 / 24),
                                            {{"T", std::string(stored)}});
        ASSERT_FALSE(in.stopped()) << in.stop_message();
        in.fire_timer(1);
        EXPECT_EQ(in.status(), "0:39:55");
    }
}

TEST_F(TimeToEnd, LongerBarsAndHoursBeyondADay) {
    struct Case {
        const char* what;
        const char* bar_size;
        double step;          // days between bars
        double elapsed_days;  // of the newest bar at the first firing
        const char* text;
    };
    // Hours are not carried into days: a week less five days leaves 48:00:00. A bar whose elapsed
    // time equals its length already counts as ended and gives an empty text, not 0:00:00.
    const Case cases[] = {
        // 86400 - (5 h 3 min 7 s) elapsed.
        {"daily bar, 5:03:07 to run", "D1", 1, (86400 - 18187) / 86400.0, "5:03:07"},
        {"weekly bar two days before its end", "W1", 7, 5, "48:00:00"},
        {"hourly bar whose time is up", "H1", 1.0 / 24, 1.0 / 24, ""},
        {"hourly bar long past", "H1", 1.0 / 24, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double newest = fields_to_date(2024, 3, 4);  // a Monday
        Engine engine(clock_at(newest + c.elapsed_days - 1.0 / 86400));
        HostedInstance& in = engine.create("SHOWTIMETOEND", live_chart(2, c.bar_size, newest - c.step, c.step));
        // A status starts out empty, so this marker is what proves that an ended bar clears the
        // text rather than leaving it alone.
        in.set_status("before");
        engine.loop().advance(1);
        EXPECT_EQ(in.status(), c.text);
        EXPECT_EQ(in.redraw_requests(), 1);
    }
}

TEST_F(TimeToEnd, ASinglePeriodChangesNothing) {
    // Ten minutes into the hour, so with a second bar the text after five seconds would be
    // 0:49:55. With one bar the five seconds bring neither a text nor a redraw.
    server_clock_from(fields_to_date(2024, 3, 5, 14, 10));
    HostedInstance& in = create(live_chart(1, "H1", fields_to_date(2024, 3, 5, 14), 1.0 / 24));
    engine_.loop().advance(5);
    EXPECT_EQ(in.status(), "");
    EXPECT_EQ(in.redraw_requests(), 0);
}

TEST_F(TimeToEnd, ChecksComeBeforeTheNameAndReleaseStopsTheTimer) {
    const double start = fields_to_date(2024, 3, 5);
    struct Case {
        const char* what;
        std::shared_ptr<PriceData> data;
        const char* message;
    };
    const Case cases[] = {
        {"history only", live_chart(3, "H1", start, 1.0 / 24, false),
         "The time to the bar's end needs a chart that receives prices"},
        {"ticks", live_chart(3, "t1", start, 1.0 / 86400), "The time to the bar's end needs bars, not ticks"},
    };
    for (const Case& c : cases)
        for (bool only_name : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (only_name ? ", name only" : ""));
            CreateOptions options;
            options.only_name = only_name;
            // Calls the engine directly, since the fixture's helper expects an instance that isn't
            // stopped. The empty name shows that the checks come first even when only the name is
            // wanted.
            HostedInstance& in = engine_.create("SHOWTIMETOEND", c.data, {}, options);
            ASSERT_TRUE(in.stopped());
            EXPECT_EQ(in.stop_message(), c.message);
            EXPECT_EQ(in.name(), "");
        }

    HostedInstance& in = create(live_chart(3, "H1", start, 1.0 / 24));
    EXPECT_TRUE(engine_.loop().has_timers());
    engine_.remove(in);
    // The four stopped instances are still in the engine, so this also shows that none of them
    // left a timer behind.
    EXPECT_FALSE(engine_.loop().has_timers());
}

TEST(News, IsNamedAndDoesNothingElse) {
    for (bool shown : {false, true})
        for (const char* importance : {"0", "1", "2"}) {
            SCOPED_TRACE(importance);
            // A new engine for each combination, so the timer check below can only concern this
            // instance.
            Engine engine(std::make_unique<ManualClock>());
            HostedInstance& in = engine.create("NEWS", live_chart(5, "H1", fields_to_date(2024, 3, 5), 1.0 / 24),
                                               {{"T", shown}, {"IMP", std::string(importance)}});
            ASSERT_TRUE(in.recalculate()) << in.stop_message();
            EXPECT_EQ(in.name(), "NEWS(X)");
            EXPECT_FALSE(in.created_anything());
            EXPECT_FALSE(engine.loop().has_timers());
            EXPECT_EQ(in.status(), "");
        }
    const Engine engine;
    const Declaration& d = *engine.find("NEWS");
    ASSERT_EQ(d.parameters().size(), 2u);
    EXPECT_EQ(d.parameters()[1].alternatives.size(), 3u);
    EXPECT_EQ(d.parameters()[0].group, "");
}

TEST(Annotations, Declarations) {
    const Engine engine;
    using testing::DeclaredParameters;
    const Declaration& countdown = *engine.find("SHOWTIMETOEND");
    testing::expect_identity(countdown, SourceKind::Bar, Placement::OverPrices, "");
    testing::expect_parameters(
        countdown,
        DeclaredParameters{
            {"Style", "T", ParameterKind::Choice, std::string("0"), {}, {}, {"param_T_name"}, {"param_T_description"},
             ParameterFlag::None,
             {{{"string_alternative_T_Time"}, "0"},
              {{"string_alternative_T_Percentage"}, "1"},
              {{"string_alternative_T_Both"}, "2"}}},
            {"Style", "FC", ParameterKind::Color, kHostLabelColor, {}, {}, {"R_color_of_PARAM_name", "param_FC_name"},
             {"R_color_of_PARAM_description", "param_FC_desc"}},
        });

    const Declaration& news = *engine.find("NEWS");
    testing::expect_identity(news, SourceKind::Bar, Placement::OverPrices, "");
    testing::expect_parameters(
        news, DeclaredParameters{
                  {"", "T", ParameterKind::Boolean, false, {}, {}, {"param_T_name"}, {"param_T_description"}},
                  {"", "IMP", ParameterKind::Choice, std::string("0"), {}, {}, {"param_IMP_name"},
                   {"param_IMP_description"}, ParameterFlag::None,
                   {{{"string_alternative_IMP_All"}, "0"},
                    {{"string_alternative_IMP_MedOrAbove"}, "1"},
                    {{"string_alternative_IMP_High"}, "2"}}},
              });
}

// "H:MM:SS P%" and a line end: one to three digits of hours, minutes and
// seconds below 60, one or two digits of percent. (Matched by hand: std::regex
// breaks the g++ 12 build with the sanitizers and optimization, which warns
// falsely of its own code.)
bool is_countdown(const std::string& text) {
    std::size_t at = 0;
    // All the helpers advance the shared position `at`, so they must run in the order of the text.
    // This one takes as many digits as it may and never gives one back.
    auto digits = [&](std::size_t least, std::size_t most) {
        std::size_t n = 0;
        while (n < most && at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at, ++n;
        return n >= least;
    };
    auto sixty = [&] { return at < text.size() && text[at] >= '0' && text[at] <= '5' && (++at, digits(1, 1)); };
    // The increment doubles as the true result, since `at` is at least 1 after it.
    auto take = [&](char ch) { return at < text.size() && text[at] == ch && ++at; };
    // The && chain stops at the first mismatch. For "0:39:55 33%" and a line end, each part takes
    // its piece, and the last test rejects anything that follows. A negative percent or 100 fails.
    return digits(1, 3) && take(':') && sixty() && take(':') && sixty() && take(' ') && digits(1, 2) && take('%') &&
           take('\n') && at == text.size();
}

TEST(AnnotationsCommand, TheCountdownIsWhatTheCommandPrints) {
    // The week bar that holds now, by the system clock: it ends within seven days.
    const double week = candle_bounds("W1", now()).start;
    // Two rows, because a single period shows no countdown.
    const std::string file =
        testing::write_temp("this_week.csv", "date,open,high,low,close\n" + format_date(week - 7) + ",1,2,0.5,1.5\n" +
                                                 format_date(week) + ",1,2,0.5,1.5\n");
    for (const char* mode : {"--colors", "--stream"}) {
        SCOPED_TRACE(mode);
        testing::Result r = testing::barwise({"run", "SHOWTIMETOEND", "--data", file, "--param", "T=2", mode});
        ASSERT_EQ(r.status, 0) << r.err;
        // The command runs on the real time, so only the shape of the text can be checked, not its
        // numbers.
        EXPECT_TRUE(is_countdown(r.out)) << r.out;
    }
    testing::Result news = testing::barwise({"run", "NEWS", "--data", file});
    EXPECT_EQ(news.status, 0) << news.err;
    EXPECT_EQ(news.out, "");
}

}  // namespace
}  // namespace barwise
