// The wave oscillator, trend and count: first periods and names with the
// defaults, hand-computed values and colours, the trend's trigger rule, and
// the count's state machine driven by a scripted oscillator and trend.
#include <gtest/gtest.h>

#include <map>

#include "framework/conventions.h"
#include "framework/module.h"
#include "host/sample.h"
#include "tests/support.h"

namespace barwise {

const Module& ewn_module();

namespace {

using testing::run;

// Bars whose open, high, low and close are all the given price.
std::shared_ptr<PriceData> flat_bars(const std::vector<double>& prices) {
    std::vector<std::vector<double>> rows;
    for (double v : prices) rows.push_back({v, v, v, v});
    return testing::bars(rows);
}

TEST(Waves, FirstPeriodsNamesAndSeriesWithTheDefaults) {
    auto data = sample_bars(200, 3);
    Engine engine;
    auto& ewo = run(engine, "EWO", data);
    auto& ew = run(engine, "EW", data);
    auto& ewn = run(engine, "EWN", data);
    // A simple average of 35 from period 0 begins at 34; the trend 20 periods later; the count one more.
    EXPECT_EQ(ewo.main().first_period(), 34);
    EXPECT_EQ(ew.main().first_period(), 54);
    EXPECT_EQ(ewn.main().first_period(), 55);
    EXPECT_EQ(ewo.name(), "EWO(EUR/USD,5,35,MVA)");
    EXPECT_EQ(ew.name(), "EW(EUR/USD, 70, 20, 5, 35)");
    EXPECT_EQ(ewn.name(), "EWN(EUR/USD, 70, 20, 5, 35)");

    const OutputSeries& o = ewo.main();
    EXPECT_EQ(o.full_name(), "EWO(EUR/USD,5,35,MVA).EWO");
    EXPECT_EQ(o.draw_kind(), DrawKind::Histogram);
    EXPECT_EQ(o.precision(), 5);  // the source's, above 2
    ASSERT_EQ(o.levels().size(), 1u);
    EXPECT_FALSE(o.has_value(33));
    EXPECT_EQ(ew.main().precision(), 4);
    ASSERT_EQ(ew.main().levels().size(), 3u);
    EXPECT_EQ(ew.main().levels()[0].value, -1);
    ASSERT_EQ(ewn.main().levels().size(), 2u);
    EXPECT_EQ(ewn.main().levels()[1].value, 5);
    EXPECT_EQ(ewn.internals().size(), 2u);
    // The trend and count keep their state below the first period: 0 there.
    EXPECT_EQ(ew.main()[53], 0);
    EXPECT_EQ(ewn.main()[0], 0);
    EXPECT_EQ(ewn.internals()[0]->value(0), -999);
    for (int p = 54; p < 200; ++p) ASSERT_TRUE(ew.main()[p] == 1 || ew.main()[p] == -1 || ew.main()[p] == 0) << p;
}

TEST(Ewo, FastMinusSlowAverageOfTheChosenPrice) {
    auto data = sample_bars(120, 9);
    // The windows summed here, independently of the nested averages.
    auto mean = [](const Series& s, int p, int n) {
        double total = 0;
        for (int i = p - n + 1; i <= p; ++i) total += s[i];
        return total / n;
    };
    struct Case {
        const char* source;
        const Series& price;
    };
    const Case cases[] = {{"M2", data->median()}, {"M3", data->typical()}, {"C", data->close()}};
    for (const Case& c : cases) {
        Engine engine;
        auto& in = run(engine, "EWO", data, {{"Source", std::string(c.source)}, {"FastN", 4}, {"SlowN", 9}});
        EXPECT_EQ(in.name(), "EWO(EUR/USD,4,9,MVA)") << "the price does not appear in the name";
        EXPECT_EQ(in.main().first_period(), 8);
        for (int p = 8; p < 120; ++p)
            ASSERT_NEAR(in.main()[p], mean(c.price, p, 4) - mean(c.price, p, 9), 1e-12) << c.source << " at " << p;
    }
}

TEST(Ewo, ColoursBySignAndDirection) {
    constexpr Color up_grow{0, 255, 0}, up_fall{0, 127, 0}, dn_grow{127, 0, 0}, dn_fall{255, 0, 0};
    // Closes; with FastN 2 and SlowN 3 the oscillator from period 2 on is
    // (c[p] + c[p-1]) / 2 - (c[p] + c[p-1] + c[p-2]) / 3, by hand:
    // 0, 0, -0.5, -1, 0, 1, 2, 0, 0, -0.5, -1, -1/12.
    Engine engine;
    auto& in = run(engine, "EWO", flat_bars({6, 6, 6, 6, 3, 3, 3, 9, 9, 9, 9, 6, 6, 5.5}),
                   {{"FastN", 2}, {"SlowN", 3}, {"Source", std::string("C")}});
    const OutputSeries& out = in.main();
    const std::vector<double> values{0, 0, -0.5, -1, 0, 1, 2, 0, 0, -0.5, -1, -1.0 / 12};
    const std::vector<Color> colors{
        up_grow,  // the first period shows the series colour
        up_grow,  // a tie keeps the colour before
        dn_fall, dn_fall,
        up_grow,  // exactly 0 counts with the upper pair
        up_grow, up_grow,
        up_fall,  // back to 0 from above
        up_fall,  // a tie
        dn_fall, dn_fall,
        dn_grow,  // below zero, moving back toward it
    };
    EXPECT_EQ(out.first_period(), 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int p = 2 + static_cast<int>(i);
        EXPECT_NEAR(out[p], values[i], 1e-12) << p;
        EXPECT_EQ(out.color_at(p), colors[i]) << p;
    }
}

TEST(Ewo, RefusesAFastAverageThatIsNotFasterAndAMissingMethod) {
    for (const char* id : {"EWO", "EW", "EWN"}) {
        Engine engine;
        auto& in = engine.create(id, flat_bars({1, 2, 3}), {{"FastN", 35}, {"SlowN", 35}});
        EXPECT_TRUE(in.stopped()) << id;
        EXPECT_EQ(in.stop_message(), "Fast MA must be faster than Slow MA") << id;
    }
    Engine engine;
    auto& in = engine.create("EWO", flat_bars({1, 2, 3}), {{"Method", std::string("VIDYA92")}});
    EXPECT_TRUE(in.stopped());
    EXPECT_NE(in.stop_message().find("VIDYA92"), std::string::npos) << in.stop_message();
}

TEST(Ewo, OtherMethodsStartWhereTheirSlowerAverageStarts) {
    Engine engine;
    auto& ema = run(engine, "EWO", sample_bars(100, 2), {{"Method", std::string("EMA")}});
    EXPECT_EQ(ema.name(), "EWO(EUR/USD,5,35,EMA)");
    EXPECT_EQ(ema.main().first_period(), 35 * 3 / 2);  // an EMA of N begins at 1.5 N
}

struct TrendCase {
    const char* what;
    int trigger, period;
    std::vector<double> expected;  // from period 5 on
};

// The oscillator of the closes below with FastN 2 and SlowN 3 is, by hand, from
// period 2 on: 0, 0, -0.5, -1, 0, 1, 2, -1, -2, 0. With a Period of 3 the trend
// starts at 5 from 0 and takes -1 there (the oscillator equals the window's low).
// Trigger 70: up at 7 (1 > 0.7 x 1), down at 10 (-2 < -0.7 x 2), not at 9
// (-1 is above -1.4), not up at 11 (0 is not above 1.4). Trigger 40 turns down
// already at 9 (-1 < -0.8).
const std::vector<TrendCase> kTrendCases = {
    {"Trigger 70", 70, 3, {-1, -1, 1, 1, 1, -1, -1}},
    {"Trigger 40", 40, 3, {-1, -1, 1, 1, -1, -1, -1}},
};

TEST(Ew, TrendAndTheTriggerRule) {
    const std::vector<double> closes{6, 6, 6, 6, 3, 3, 3, 9, 9, 3, 3, 3};
    for (const auto& c : kTrendCases) {
        Engine engine;
        // The nested oscillator always reads the median, which equals the close here.
        auto& in = run(engine, "EW", flat_bars(closes),
                       {{"Trigger", c.trigger}, {"Period", c.period}, {"FastN", 2}, {"SlowN", 3}});
        const OutputSeries& out = in.main();
        EXPECT_EQ(out.first_period(), 5) << c.what;
        for (int p = 0; p < 5; ++p) EXPECT_EQ(out[p], 0) << c.what << " state at " << p;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(out[5 + static_cast<int>(i)], c.expected[i]) << c.what << " at " << 5 + i;
    }
}

TEST(Ew, AnAllEqualWindowGivesMinusOneAndStays) {
    // A flat oscillator equals both the window's high and low: -1 is applied last; with no
    // window low below 0 it can never turn up.
    Engine engine;
    auto& in = run(engine, "EW", flat_bars(std::vector<double>(30, 4)), {{"Period", 2}, {"FastN", 2}, {"SlowN", 3}});
    EXPECT_EQ(in.main().first_period(), 4);
    for (int p = 4; p < 30; ++p) EXPECT_EQ(in.main()[p], -1) << p;
}

// The periods at which two series of one length differ (no value equals no
// value), counted, and the first of them.
struct Differences {
    int count = 0, first = -1;
};
Differences differences(const Series& a, const Series& b) {
    Differences d;
    EXPECT_EQ(a.size(), b.size());
    for (int p = 0; p < std::min(a.size(), b.size()); ++p)
        if (a[p] != b[p] && (a.has_value(p) || b.has_value(p)) && d.count++ == 0) d.first = p;
    return d;
}

// The trend and the count nest the oscillator of the median price, whatever
// the close: over bars whose close lies off the middle of their range, they
// equal the trend and the count over flat bars at each bar's median, where
// median, typical price and close are one number. Flat bars at the typical
// price give another trend, so the bars tell the two prices apart.
TEST(Waves, TheTrendAndTheCountReadTheOscillatorOfTheMedian) {
    auto data = sample_bars(800, 4);
    std::vector<double> medians, typicals;
    int off_middle = 0;
    for (int p = 0; p < data->size(); ++p) {
        medians.push_back((data->high()[p] + data->low()[p]) / 2);
        typicals.push_back((data->high()[p] + data->low()[p] + data->close()[p]) / 3);
        off_middle += data->close()[p] != medians.back();
    }
    ASSERT_GT(off_middle, data->size() / 2);
    auto median_bars = flat_bars(medians), typical_bars = flat_bars(typicals);

    Engine engine;
    const OutputSeries& ew = run(engine, "EW", data).main();
    const OutputSeries& ew_of_medians = run(engine, "EW", median_bars).main();
    const Differences trend = differences(ew, ew_of_medians);
    EXPECT_EQ(trend.count, 0) << "the first at " << trend.first;
    EXPECT_GT(differences(ew_of_medians, run(engine, "EW", typical_bars).main()).count, 0)
        << "the bars do not tell the median from the typical price";
    std::map<double, int> trends;
    for (int p = 0; p < ew.size(); ++p) ++trends[ew[p]];
    EXPECT_GT(trends[1], 0);
    EXPECT_GT(trends[-1], 0);

    auto& ewn = run(engine, "EWN", data);
    auto& ewn_of_medians = run(engine, "EWN", median_bars);
    const Differences wave = differences(ewn.main(), ewn_of_medians.main());
    EXPECT_EQ(wave.count, 0) << "the first at " << wave.first;
    for (std::size_t i = 0; i < 2; ++i) {
        const Differences high = differences(*ewn.internals()[i], *ewn_of_medians.internals()[i]);
        EXPECT_EQ(high.count, 0) << "wave-" << (i ? 5 : 3) << " highs, the first at " << high.first;
    }
    std::map<double, int> waves;
    for (int p = 0; p < ewn.main().size(); ++p) ++waves[ewn.main()[p]];
    for (double w : {3, 4, 5}) EXPECT_GT(waves[w], 0) << "no wave " << w << " over these bars";
}

// ------------------------------------------------------------ EWN

// A scripted oscillator and trend, nested by the real EWN in their places.
struct Script {
    std::vector<double> osc, trend, median;
};
const Script* g_script = nullptr;

const TextTable kScriptTexts{{"name", "script"}, {"description", "script"}};

// The positional parameters the count passes to its oscillator: FastN, SlowN, Source, Method.
void declare_oscillator(Declaration& d) {
    declare_identity(d, SourceKind::Bar, Placement::OwnPane, "");
    d.add_integer("FastN", "f", "", 5);
    d.add_integer("SlowN", "s", "", 35);
    d.add_choice("Source", "p", "", "M2");
    d.add_choice("Method", "m", "", "MVA");
}

// And to its trend: Trigger, Period, FastN, SlowN.
void declare_trend(Declaration& d) {
    declare_identity(d, SourceKind::Bar, Placement::OwnPane, "");
    for (const char* id : {"Trigger", "Period", "FastN", "SlowN"}) d.add_integer(id, id, "", 2);
}

// Writes one column of the script as its output, from period 0; its first
// period is 4, so that the count's is 5.
template <void (*Declare)(Declaration&), std::vector<double> Script::*Column>
class Scripted final : public Instance {
public:
    static void Init(Declaration& d) { Declare(d); }
    void Prepare(bool) override {
        set_name("SCRIPTED");
        out_ = &create_output("S", DrawKind::Line, name(), "S", Color{}, 4);
    }
    void Update(int p, UpdateMode) override { out_->set(p, (g_script->*Column)[static_cast<std::size_t>(p)]); }

private:
    OutputSeries* out_ = nullptr;
};

const Module kScriptedOscillator = make_module<Scripted<declare_oscillator, &Script::osc>>("EWO", kScriptTexts);
const Module kScriptedTrend = make_module<Scripted<declare_trend, &Script::trend>>("EW", kScriptTexts);

TEST(Ewn, WaveCountStateMachine) {
    // By hand, period by period (the count starts at 5):
    //  5: the trend turns up with the oscillator above 0: wave 3, its high 2.
    //  6: a higher oscillator, 3.  7: the oscillator at 0 while rising: wave 4.
    //  8: the median is the highest of five: wave 5, its high 1.
    //  9: wave 5's high (4) passes wave 3's (3) while rising: wave 3 with the high 4.
    // 10: wave 4.  11: wave 5 with the high 0.5.
    // 12: the trend turns down: wave 3, both highs forgotten.
    // 13: wave 3 records the oscillator at once (-2); no wave 4 while falling.
    // 14: the trend turns up again with the oscillator above 0: wave 3 restarts at 1.
    const Script script{
        {0, 0, 0, 0, 0, 2, 3, 0, 1, 4, 0, 0.5, -1, -2, 1},
        {-1, -1, -1, -1, -1, 1, 1, 1, 1, 1, 1, 1, -1, -1, 1},
        {1, 1, 1, 1, 1, 1, 1, 0.5, 2, 1.5, 1, 3, 2, 1, 1},
    };
    g_script = &script;
    Engine engine(nullptr, {&kScriptedOscillator, &kScriptedTrend, &ewn_module()});
    auto& in = run(engine, "EWN", flat_bars(script.median));
    g_script = nullptr;
    const OutputSeries& out = in.main();
    EXPECT_EQ(out.first_period(), 5);
    const std::vector<double> waves{0, 0, 0, 0, 0, 3, 3, 4, 5, 3, 4, 5, 3, 3, 3};
    const std::vector<double> wave3_high{-999, -999, -999, -999, -999, 2, 3, 3, 3, 4, 4, 4, -999, -2, 1};
    const std::vector<double> wave5_high{-999, -999, -999, -999, -999, -999, -999, -999,
                                         1,    -999, -999, 0.5,  -999, -999, -999};
    for (int p = 0; p < 15; ++p) {
        EXPECT_EQ(out[p], waves[static_cast<std::size_t>(p)]) << "wave at " << p;
        EXPECT_EQ(in.internals()[0]->value(p), wave3_high[static_cast<std::size_t>(p)]) << "wave-3 high at " << p;
        EXPECT_EQ(in.internals()[1]->value(p), wave5_high[static_cast<std::size_t>(p)]) << "wave-5 high at " << p;
    }
}

TEST(Ewn, EveryTransitionThroughTheRealOscillatorAndTrend) {
    // Flat bars (the median is the price); FastN 2, SlowN 3, Period 2, Trigger 70:
    // the oscillator begins at 2, the trend at 4, the count at 5. By hand, the
    // oscillator is (m[p] + m[p-1]) / 2 - (m[p] + m[p-1] + m[p-2]) / 3
    // = (m[p] + m[p-1] - 2 m[p-2]) / 6, and period by period:
    //  4: osc -1 is the window's low: trend -1.        5: osc -1/2, still -1.
    //  6: osc 1/2 > 0.7 x 1/2: trend 1 from -1 with osc > 0: wave 3, its high 1/2.
    //  7: osc 1/3, no new high.  8: osc -1/6 <= 0 while rising: wave 4.
    //  9: the median 9 is not the highest of five (10).
    // 10: the median 11 is the highest of five, osc 1/3 >= 0: wave 5, its high 1/3.
    // 11: osc 2/3 lifts wave 5's high above wave 3's (1/2) while rising: wave 3, high 2/3.
    // 12: osc 0 while rising: wave 4, and in the same update the median 11 ties the
    //     highest of five with osc 0 >= 0: wave 5 with the high 0.
    // 13: osc 1/3, wave 5's high 1/3 (not above 2/3).  14: osc 1/3 again.
    // 15: osc -1 < -0.7 x 1/3: trend -1: wave 3, both highs forgotten.
    // 16: osc -2/3: wave 3 records it at once; no wave 4 while falling.
    const std::vector<double> median{10, 10, 12, 10, 8, 9, 10, 10, 9, 9, 11, 11, 11, 13, 11, 9, 9};
    const std::map<std::string, ParamValue> params{{"Trigger", 70}, {"Period", 2}, {"FastN", 2}, {"SlowN", 3}};
    constexpr double kNone = -999;
    struct Row {
        double osc, trend, wave, wave3_high, wave5_high;
    };
    const std::vector<Row> rows{
        {-1, -1, 0, kNone, kNone},          // 4
        {-0.5, -1, 0, kNone, kNone},        // 5
        {0.5, 1, 3, 0.5, kNone},            // 6
        {1.0 / 3, 1, 3, 0.5, kNone},        // 7
        {-1.0 / 6, 1, 4, 0.5, kNone},       // 8
        {-1.0 / 3, 1, 4, 0.5, kNone},       // 9
        {1.0 / 3, 1, 5, 0.5, 1.0 / 3},      // 10
        {2.0 / 3, 1, 3, 2.0 / 3, kNone},    // 11
        {0, 1, 5, 2.0 / 3, 0},              // 12
        {1.0 / 3, 1, 5, 2.0 / 3, 1.0 / 3},  // 13
        {1.0 / 3, 1, 5, 2.0 / 3, 1.0 / 3},  // 14
        {-1, -1, 3, kNone, kNone},          // 15
        {-2.0 / 3, -1, 3, -2.0 / 3, kNone}  // 16
    };
    auto data = flat_bars(median);
    Engine engine;
    auto& ewo = run(engine, "EWO", data, {{"FastN", 2}, {"SlowN", 3}});
    auto& ew = run(engine, "EW", data, params);
    auto& ewn = run(engine, "EWN", data, params);
    ASSERT_EQ(ewn.main().first_period(), 5);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int p = 4 + static_cast<int>(i);
        const Row& r = rows[i];
        EXPECT_NEAR(ewo.main()[p], r.osc, 1e-12) << "oscillator at " << p;
        EXPECT_EQ(ew.main()[p], r.trend) << "trend at " << p;
        EXPECT_EQ(ewn.main()[p], r.wave) << "wave at " << p;
        EXPECT_NEAR(ewn.internals()[0]->value(p), r.wave3_high, 1e-12) << "wave-3 high at " << p;
        EXPECT_NEAR(ewn.internals()[1]->value(p), r.wave5_high, 1e-12) << "wave-5 high at " << p;
    }
}

TEST(Ewn, ANewestBarChangeRecomputesOnlyThatPeriod) {
    auto data = sample_bars(400, 8);
    Engine batch_engine;
    auto& batch = run(batch_engine, "EWN", data);
    EXPECT_EQ(batch.main()[55], 0) << "no wave 3 starts at the first period over this sample";
    // Change the newest bar back and forth: the count ends where the batch run does.
    const int last = data->size() - 1;
    const Bar final_bar{data->date(last),  data->open()[last],  data->high()[last],
                        data->low()[last], data->close()[last], data->volume()[last]};
    auto live = sample_bars(400, 8);
    Engine live_engine;
    auto& in = run(live_engine, "EWN", live);
    for (double shift : {0.01, -0.02, 0.0}) {
        Bar moved = final_bar;
        moved.high += std::max(shift, 0.0);
        moved.low += std::min(shift, 0.0);
        moved.close += shift;
        live->change_last(moved);
        ASSERT_TRUE(in.last_period_changed());
    }
    for (int p = 0; p <= last; ++p) ASSERT_EQ(in.main()[p], batch.main()[p]) << p;
}

}  // namespace
}  // namespace barwise
