// SFK, SSD and STOCHASTIC against hand-computed bars.
#include <gtest/gtest.h>

#include <cmath>

#include "host/sample.h"
#include "tests/support.h"

namespace barwise {
namespace {

using testing::bars;
using testing::run;

using Params = std::map<std::string, ParamValue>;

// Each high equals its low here, so the range that K divides by is zero, and the result must be 50
// rather than a division by zero. The "FS" choice divides by a sum of ranges, which is zero as
// well. The comparison is exact: averaging or smoothing a run of 50s must leave 50.
TEST(Stochastics, BarsWithNoRangeGiveFiftyEverywhere) {
    const auto flat = bars(std::vector<std::vector<double>>(30, {1.1, 1.1, 1.1, 1.1}));
    const std::pair<const char*, Params> cases[] = {
        {"SFK", {}},
        {"SSD", {}},
        {"STOCHASTIC", {}},
        {"STOCHASTIC", {{"MVAT_K", std::string("EMA")}, {"MVAT_D", std::string("EMA")}}},
        {"STOCHASTIC", {{"MVAT_K", std::string("FS")}}},
    };
    for (const auto& [id, params] : cases) {
        Engine engine;
        auto& in = run(engine, id, flat, params);
        for (const char* line : {"K", "D"}) {
            const auto& out = in.output(line);
            for (int p = out.first_period(); p < 30; ++p) ASSERT_EQ(out[p], 50) << id << " " << line << " " << p;
        }
    }
}

TEST(Sfk, CloseAtTheHighestHighOrTheLowestLow) {
    // K = 5 reads bars 1 to 5 at period 5 (highest high 12, lowest low 8): the
    // close at the high gives 100, at the low 0, halfway 50.
    struct Case {
        double close, expected;
    };
    // The fourth case is worked as (11 - 8) / (12 - 8) x 100 = 75, which tells a true ratio from
    // code that handles only the ends and the middle.
    for (const Case c : {Case{12, 100}, Case{8, 0}, Case{10, 50}, Case{11, 75}}) {
        std::vector<std::vector<double>> rows(5, {10, 11, 9, 10});
        // If bar 0 were read too, the range would be 30 - 1 = 29 and a close of 12 would give
        // about 37.9 in place of 100.
        rows[0] = {10, 30, 1, 10};  // outside the window
        rows[2] = {10, 12, 9, 10};
        rows.push_back({10, 12, 8, c.close});
        Engine engine;
        auto& in = run(engine, "SFK", bars(rows));
        // Bars 0 to 4 would already fill a window of five, yet K starts one bar later, at the
        // period equal to its length.
        EXPECT_EQ(in.output("K").first_period(), 5);
        EXPECT_FALSE(in.output("K").has_value(4));
        EXPECT_DOUBLE_EQ(in.output("K")[5], c.expected) << c.close;
    }
}

// K over four bars starts at period 4, so its first three values are at 4, 5 and 6, and D starts
// at 6. D is checked against the K that the indicator itself put out, which leaves only the
// averaging under test.
TEST(Sfk, DIsTheAverageOfK) {
    auto data = sample_bars(60, 4);
    Engine engine;
    auto& in = run(engine, "SFK", data, {{"K", 4}, {"D", 3}});
    const auto& k = in.output("K");
    const auto& d = in.output("D");
    EXPECT_EQ(d.first_period(), 6);
    EXPECT_FALSE(d.has_value(5));
    // A running window sum: equal to the direct average up to rounding.
    for (int p = 6; p < 60; ++p) EXPECT_NEAR(d[p], (k[p - 2] + k[p - 1] + k[p]) / 3, 1e-12) << p;
}

// Bars whose (numerator, range) over K = 2 are (1, 2) at period 3 and (3, 4) at period 4.
std::shared_ptr<PriceData> sum_ratio_bars() {
    // Period 3 reads bars 2 and 3: high 2, low 0, close 1. Period 4 reads bars 3 and 4: high 4.5,
    // low 0.5, close 3.5, so 3 over 4. The low of 0.5 on bar 3 matters: with 0 there the second
    // pair would be 3.5 over 4.5.
    return bars({{1, 2, 0, 1}, {1, 2, 0, 1}, {1, 2, 0, 1}, {1, 2, 0.5, 1}, {3, 4.5, 1, 3.5}});
}

TEST(Stochastic, SumRatioDiffersFromTheAverageOfTheFastValues) {
    // "FS": (1 + 3) / (2 + 4) x 100 = 200/3; the average of 50 and 75 is 62.5.
    const Params base{{"K", 2}, {"SD", 2}, {"D", 2}};
    Engine engine;
    Params fs = base;
    fs["MVAT_K"] = std::string("FS");
    auto& ratio = run(engine, "STOCHASTIC", sum_ratio_bars(), fs);
    // The sums start at K + SD = 4, one period after a simple average of the same length would.
    EXPECT_EQ(ratio.output("K").first_period(), 4);
    EXPECT_FALSE(ratio.output("K").has_value(3));
    EXPECT_DOUBLE_EQ(ratio.output("K")[4], 200.0 / 3);
    // No method is named in these parameters, so the default simple average applies: (50 + 75) /
    // 2.
    auto& simple = run(engine, "STOCHASTIC", sum_ratio_bars(), base);
    EXPECT_DOUBLE_EQ(simple.output("K")[4], 62.5);
}

// The start of D is counted from the start of K, so a late K delays both: with "FS" and "EMA", K
// starts at 8 and D at 8 + 4 = 12.
TEST(Stochastic, FirstPeriodsOfEachSmoothing) {
    // Defaults K 5, SD 3, D 3: "MVA" K at 5 + 2, "EMA" at 5 + floor(4.5), "FS"
    // at 5 + 3; D at K + 2 for "MVA" and K + floor(4.5) for "EMA".
    struct Case {
        const char *k_method, *d_method;
        int k_first, d_first;
    };
    const Case cases[] = {
        {"MVA", "MVA", 7, 9}, {"EMA", "MVA", 9, 11}, {"FS", "MVA", 8, 10}, {"MVA", "EMA", 7, 11}, {"FS", "EMA", 8, 12},
    };
    for (const auto& c : cases) {
        Engine engine;
        auto& in = run(engine, "STOCHASTIC", sample_bars(30, 2),
                       {{"MVAT_K", std::string(c.k_method)}, {"MVAT_D", std::string(c.d_method)}});
        const std::string what = std::string(c.k_method) + "/" + c.d_method;
        // The declared start and the stored values are asked separately, on both sides of the
        // boundary, so a line with the right first period that is filled too early or too late
        // still fails.
        EXPECT_EQ(in.output("K").first_period(), c.k_first) << what;
        EXPECT_FALSE(in.output("K").has_value(c.k_first - 1)) << what;
        EXPECT_TRUE(in.output("K").has_value(c.k_first)) << what;
        EXPECT_EQ(in.output("D").first_period(), c.d_first) << what;
        EXPECT_FALSE(in.output("D").has_value(c.d_first - 1)) << what;
        EXPECT_TRUE(in.output("D").has_value(c.d_first)) << what;
    }
}

TEST(Stochastic, SimpleAveragesGiveTheSlowStochastic) {
    auto data = sample_bars(300, 8);
    const Params params{{"K", 7}, {"SD", 4}, {"D", 5}};
    Engine engine;
    // This reference is read again after a second instance is created in the same engine, so
    // creating one must leave the earlier ones in place.
    auto& general = run(engine, "STOCHASTIC", data, params);
    auto& slow = run(engine, "SSD", data, params);
    for (const char* line : {"K", "D"}) {
        const auto& a = general.output(line);
        const auto& b = slow.output(line);
        ASSERT_EQ(a.first_period(), b.first_period()) << line;
        // There is no tolerance: the two indicators must do their arithmetic in the same order, or
        // rounding would separate them.
        for (int p = a.first_period(); p < data->size(); ++p) ASSERT_EQ(a[p], b[p]) << line << " at " << p;
    }
    // K starts at 7 + 4 - 1 = 10, and D at 5 - 1 periods after that.
    EXPECT_EQ(slow.output("K").first_period(), 10);
    EXPECT_EQ(slow.output("D").first_period(), 14);
}

TEST(Stochastic, ExponentialKRunsFromTheFirstFastValue) {
    auto data = sample_bars(80, 6);
    Engine engine;
    auto& in = run(engine, "STOCHASTIC", data, {{"MVAT_K", std::string("EMA")}, {"SD", 4}});
    // The unsmoothed K is taken by its position among the internal series, so creating those in
    // another order makes this test read a different one.
    const Series& fast = *in.internals()[2];
    // The smoothing factor is 2 / (SD + 1), with SD = 4.
    const double k = 2.0 / 5;
    double e = fast[5];
    for (int p = 6; p < 80; ++p) {
        // This update comes before the skip because the average already takes in the fast values
        // of periods 6 to 10 while the line is hidden. An average seeded at 11 would give other
        // values. A rearranged formula could also fail the exact comparison by its last bit.
        e = (1 - k) * e + k * fast[p];
        if (p < 11) continue;  // shown from 5 + floor(6)
        ASSERT_EQ(in.output("K")[p], e) << p;
    }
}

TEST(Stochastic, ExponentialAndSumRatioChoicesStreamAsTheyRecalculate) {
    // The generic contract runs the defaults only; the other choices carry
    // their state in nested exponential averages or in window sums.
    const auto fixture = sample_bars(120, 3);
    for (const char* k_method : {"EMA", "FS"}) {
        const Params params{{"MVAT_K", std::string(k_method)}, {"MVAT_D", std::string("EMA")}};
        Engine engine;
        auto& batch = run(engine, "STOCHASTIC", fixture, params);
        // The live source starts empty, so the first recalculation runs over no bars at all and
        // must not stop the instance.
        auto live = PriceData::bars(fixture->info(), true);
        auto& stream = run(engine, "STOCHASTIC", live, params);
        for (int p = 0; p < fixture->size(); ++p) {
            const double o = fixture->open()[p];
            // Each bar arrives in two steps, first flat at its open and then with its final
            // prices. The second step recalculates the same period, so the averages and sums must
            // replace what the flat bar contributed instead of adding to it.
            live->append(Bar{fixture->date(p), o, o, o, o, 0});
            ASSERT_TRUE(stream.new_period());
            live->change_last(Bar{fixture->date(p), o, fixture->high()[p], fixture->low()[p], fixture->close()[p], 0});
            ASSERT_TRUE(stream.last_period_changed());
        }
        for (const char* line : {"K", "D"})
            for (int p = 0; p < fixture->size(); ++p) {
                const double a = batch.output(line)[p], b = stream.output(line)[p];
                // NaN never equals itself, so periods without a value on both sides need their own
                // test.
                ASSERT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << k_method << " " << line << " at " << p;
            }
    }
}

// The rule is strict: equal levels (50 and 50) are refused like reversed ones.
TEST(Stochastics, OversoldMustBeBelowOverbought) {
    for (const char* id : {"SFK", "SSD", "STOCHASTIC"}) {
        for (auto [overbought, oversold] : {std::pair{20, 80}, std::pair{50, 50}}) {
            Engine engine;
            // The instance is created directly because the run helper expects one that has not
            // stopped. The refusal comes at creation, before any calculation.
            auto& in = engine.create(id, bars({{1, 2, 0, 1}}), {{"overbought", overbought}, {"oversold", oversold}});
            EXPECT_TRUE(in.stopped()) << id;
            EXPECT_EQ(in.stop_message(), "The oversold level must be below the overbought level") << id;
        }
    }
}

TEST(Stochastics, NamesLinesAndLevels) {
    struct Case {
        const char* id;
        Params params;
        const char* name;
    };
    // Unequal lengths show the order in the name: K 7, SD 4, D 5 reads "7, 5, 4", with D ahead of
    // SD. The defaults, where both are 3, could not reveal a swap.
    const Case cases[] = {
        {"SFK", {}, "SFK(X, 5, 5)"},
        {"SSD", {}, "SSD(X, 5, 3, 3)"},
        {"SSD", {{"K", 7}, {"SD", 4}, {"D", 5}}, "SSD(X, 7, 5, 4)"},
        {"STOCHASTIC", {}, "STOCHASTIC(X, 5, 3, 3, MVA, MVA)"},
        {"STOCHASTIC", {{"SD", 4}, {"D", 6}, {"MVAT_K", std::string("FS")}, {"MVAT_D", std::string("EMA")}},
         "STOCHASTIC(X, 5, 6, 4, FS, EMA)"},
    };
    for (const auto& c : cases) {
        Engine engine;
        // Names, outputs and levels are settled at creation, so nothing is recalculated and one
        // bar is enough.
        auto& in = engine.create(c.id, bars({{1, 2, 0, 1}}), c.params);
        ASSERT_FALSE(in.stopped()) << in.stop_message();
        EXPECT_EQ(in.name(), c.name);
        ASSERT_EQ(in.outputs().size(), 2u);
        const auto& k = *in.outputs()[0];
        const auto& d = *in.outputs()[1];
        EXPECT_EQ(k.full_name(), std::string(c.name) + ".K");
        EXPECT_EQ(d.full_name(), std::string(c.name) + ".D");
        EXPECT_EQ(k.precision(), 2);
        EXPECT_EQ(d.precision(), 2);
        EXPECT_TRUE(k.levels().empty());
        // The levels belong to D alone. The bounds 0 and 100 are plain, while 20 and 80 carry the
        // style.
        ASSERT_EQ(d.levels().size(), 4u);
        const double values[] = {0, 20, 80, 100};
        const bool styled[] = {false, true, true, false};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(d.levels()[i].value, values[i]) << c.id;
            EXPECT_EQ(d.levels()[i].styled, styled[i]) << c.id;
        }
    }
}

}  // namespace
}  // namespace barwise
