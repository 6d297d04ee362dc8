// CCI and TSI against hand-computed and closed-form values.
#include <gtest/gtest.h>

#include <cmath>

#include "host/sample.h"
#include "tests/support.h"

namespace barwise {
namespace {

using testing::bars;
using testing::run;
using testing::ticks;

// Bars whose typical price is the given value: open = high = low = close.
std::shared_ptr<PriceData> typical_bars(const std::vector<double>& typical) {
    std::vector<std::vector<double>> rows;
    for (double v : typical) rows.push_back({v, v, v, v});
    return bars(rows);
}

struct CciCase {
    const char* what;
    std::vector<double> typical;
    int n;
    std::vector<double> expected;  // from n - 1 on
};

// Hand-computed. 1, 2, 3: mean 2, mean deviation 2/3, (3 - 2) / (2/3 x 0.015)
// = 100. 3, 2, 1 mirrors it. 5, 0.1, 0.1: mean 26/15, mean deviation 98/45,
// (0.1 - 26/15) / (98/45 x 0.015) = -50. A window with no movement gives exactly 0, also
// for values whose floating-point mean is not the value itself (the mean of
// seven 0.1 or fourteen 1.1, summed in order, is not the value itself).
const std::vector<CciCase> kCciCases = {
    {"rising", {1, 2, 3}, 3, {100}},
    {"falling", {3, 2, 1}, 3, {-100}},
    {"flat 0.1 after a move", {5, 0.1, 0.1, 0.1, 0.1}, 3, {-50, 0, 0}},
    {"flat 0.1", std::vector<double>(9, 0.1), 7, {0, 0, 0}},
    {"flat 1.1", std::vector<double>(16, 1.1), 14, {0, 0, 0}},
};

TEST(Cci, HandComputedValues) {
    for (const auto& c : kCciCases) {
        Engine engine;
        auto& in = run(engine, "CCI", typical_bars(c.typical), {{"N", c.n}});
        const auto& out = in.main();
        EXPECT_EQ(out.first_period(), c.n - 1) << c.what;
        EXPECT_FALSE(out.has_value(c.n - 2)) << c.what;
        const auto got = testing::values(out, c.n - 1);
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (c.expected[i] == 0)
                EXPECT_EQ(got[i], 0.0) << c.what << " at " << i;
            else
                EXPECT_NEAR(got[i], c.expected[i], 1e-9) << c.what << " at " << i;
        }
    }
}

TEST(Cci, ConstantTypicalPriceIsZeroEverywhere) {
    // Typical (1.2 + 1.0 + 1.1) / 3 on every bar, a value with no exact binary
    // form whose sum over 14 bars, divided by 14, is not the value itself.
    Engine engine;
    auto& in = run(engine, "CCI", bars(std::vector<std::vector<double>>(40, {1.1, 1.2, 1.0, 1.1})));
    for (int p = 13; p < 40; ++p) ASSERT_EQ(in.main()[p], 0.0) << p;
}

TEST(Cci, OversoldMustBeBelowOverbought) {
    Engine engine;
    auto& in = engine.create("CCI", typical_bars({1}), {{"overbought", -100}, {"oversold", 100}});
    EXPECT_TRUE(in.stopped());
    EXPECT_EQ(in.stop_message(), "The oversold level must be below the overbought level");
}

TEST(Cci, NameAndLevels) {
    Engine engine;
    auto& in = engine.create("CCI", typical_bars({1}), {{"overbought", 150}, {"oversold", -120}});
    EXPECT_EQ(in.name(), "CCI(X.typical, 14)");
    EXPECT_EQ(in.main().precision(), 2);
    const auto& levels = in.main().levels();
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0].value, -120);
    EXPECT_TRUE(levels[0].styled);
    EXPECT_EQ(levels[1].value, 0);
    EXPECT_FALSE(levels[1].styled);
    EXPECT_EQ(levels[2].value, 150);
    EXPECT_TRUE(levels[2].styled);
}

TEST(Tsi, OneWaySeriesGivesPlusOrMinusOneHundredAndAFlatOneZero) {
    struct Case {
        const char* what;
        double step, expected;
    };
    for (const Case c : {Case{"rising", 0.1, 100}, Case{"falling", -0.3, -100}, Case{"flat", 0, 0}}) {
        std::vector<double> prices;
        for (int i = 0; i < 50; ++i) prices.push_back(10 + c.step * i);
        Engine engine;
        auto& in = run(engine, "TSI", ticks(prices));
        const auto& out = in.main();
        EXPECT_EQ(out.first_period(), 32) << c.what;  // 1 + floor(10.5) + floor(21)
        EXPECT_FALSE(out.has_value(31)) << c.what;
        for (int p = 32; p < 50; ++p) ASSERT_EQ(out[p], c.expected) << c.what << " at " << p;
    }
}

// The average run from the first value at f.
std::vector<double> ema_from(const std::vector<double>& x, int f, int n) {
    const double k = 2.0 / (n + 1);
    std::vector<double> e(x.size(), kNoValue);
    for (std::size_t p = f; p < x.size(); ++p) e[p] = p == std::size_t(f) ? x[p] : (1 - k) * e[p - 1] + k * x[p];
    return e;
}

TEST(Tsi, SecondSmoothingRunsOverTheShownFirstSmoothing) {
    // N 2, M 3: the change from period 1, the first smoothing shown from
    // 1 + 3 = 4, the second run from there and shown from 4 + 4 = 8.
    const std::vector<double> prices{5, 6, 4, 7, 7, 3, 8, 9, 6, 10, 4, 5};
    std::vector<double> change(prices.size(), kNoValue), size(prices.size(), kNoValue);
    for (std::size_t p = 1; p < prices.size(); ++p) {
        change[p] = prices[p] - prices[p - 1];
        size[p] = std::fabs(change[p]);
    }
    const auto a = ema_from(ema_from(change, 1, 2), 4, 3);
    const auto b = ema_from(ema_from(size, 1, 2), 4, 3);
    Engine engine;
    auto& in = run(engine, "TSI", ticks(prices), {{"N", 2}, {"M", 3}});
    EXPECT_EQ(in.main().first_period(), 8);
    for (std::size_t p = 8; p < prices.size(); ++p) EXPECT_NEAR(in.main()[int(p)], 100 * a[p] / b[p], 1e-11) << p;
}

TEST(Tsi, NameAndNameOnlyPreparation) {
    Engine engine;
    auto& full = engine.create("TSI", ticks({1, 2}));
    EXPECT_EQ(full.name(), "TSI(X, 7, 14)");
    EXPECT_EQ(full.main().precision(), 2);
    CreateOptions options;
    options.only_name = true;
    auto& name_only = engine.create("TSI", ticks({1, 2}), {{"N", 3}, {"M", 4}}, options);
    EXPECT_EQ(name_only.name(), "TSI(X, 3, 4)");
    EXPECT_FALSE(name_only.created_anything());
}

}  // namespace
}  // namespace barwise
