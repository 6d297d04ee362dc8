// The derived and adaptive averages against hand-computed values and closed forms.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support.h"

namespace barwise {
namespace {

using testing::bars;
using testing::run;
using testing::ticks;


// KAMA's factor for an efficiency ratio er: (er (0.666 - 0.0645) + 0.0645)^2.
double kama_factor(double er) { return std::pow(er * (0.666 - 0.0645) + 0.0645, 2); }

// Hand-computed.
// TMA 2 and TMA 3 both average L = 2 values twice: W of 1, 2, 4, 8, 16, 32 from period 2 is
// 3, 6, 12, 24 (period 1 is left out although a window fits), TMA from period 4 is 9, 18.
// TMA 1 (L = 1) is the price from period 2.
// KAMA 2 of 1, 2, 4, 3: changes 1, 2, 1; at 2 it starts on the price; at 3 the path is 3 and
// the net move |3 - 4| = 1, ER 1/3. KAMA 1 has no net move: ER 0 throughout.
// VIDYA 2 of 1, 3, 2, 2, 5, 1: starts on the price 2 at 3; at 4 only rises (3) in the window:
// m = 1, k = 2/3 gives 2/3 5 + 1/3 2 = 4; at 5 rises 3 against falls 4: m = 1/7, km = 2/21.
// REGRESSION 3 of 1, 2, 0, 4: the line through (0, 2), (1, 0), (2, 4) has mean 2 and slope 1,
// so 3 at the newest point; the first value comes one period after the first full window.
// MD 2: starts on the price at 1; a price equal to the average does not move it; a price twice
// the average 8 moves it by 8 / (0.6 2 2^4) = 5/12.
// MD 2 at a zero price (and then from a zero average) starts again on the price.
const std::vector<testing::MainOutputCase> kCases = {
    {"TMA even N", "TMA", {{"N", 2}}, {1, 2, 4, 8, 16, 32}, 4, {9, 18}},
    {"TMA odd N", "TMA", {{"N", 3}}, {1, 2, 4, 8, 16, 32}, 4, {9, 18}},
    {"TMA of one", "TMA", {{"N", 1}}, {5, 1, 4, 2}, 2, {4, 2}},
    {"KAMA worked case", "KAMA", {{"N", 2}}, {1, 2, 4, 3}, 2, {4, 4 + kama_factor(1.0 / 3) * (3 - 4)}},
    {"KAMA of one", "KAMA", {{"N", 1}}, {2, 4, 8}, 1, {4, 4 + 0.0645 * 0.0645 * 4}},
    {"VIDYA worked case", "VIDYA", {{"P", 2}}, {1, 3, 2, 2, 5, 1}, 3, {2, 4, 2.0 / 21 * 1 + 19.0 / 21 * 4}},
    {"REGRESSION worked case", "REGRESSION", {{"N", 3}}, {1, 2, 0, 4}, 3, {3}},
    {"MD worked case", "MD", {{"N", 2}}, {5, 8, 8, 16}, 1, {8, 8, 8 + 5.0 / 12}},
    {"MD at a zero price", "MD", {{"N", 2}}, {4, 2, 0, 3}, 1, {2, 0, 3}},
};

TEST(DerivedAverages, HandComputedValues) {
    testing::expect_main_output(kCases);
}

TEST(DerivedAverages, TmaKeepsItsFirstAverage) {
    Engine engine;
    auto& in = run(engine, "TMA", ticks({1, 2, 4, 8, 16, 32}), {{"N", 2}});
    // The first average first; the running windows' state follows it.
    ASSERT_GE(in.internals().size(), 1u);
    const Series& w = *in.internals()[0];
    EXPECT_EQ(w.first_period(), 2);
    EXPECT_FALSE(w.has_value(1));
    EXPECT_EQ(testing::values(w, 2), (std::vector<double>{3, 6, 12, 24}));
}

TEST(DerivedAverages, FirstPeriodsWithTheDefaults) {
    // TMA 14: L = 8, so 2L = 16; KAMA 14; VIDYA 9 + 1; REGRESSION 14; PPMA 14 - 1; MD 1.
    const struct {
        const char* id;
        int first;
    } cases[] = {{"TMA", 16}, {"KAMA", 14}, {"VIDYA", 10}, {"REGRESSION", 14}, {"PPMA", 13}, {"MD", 1}};
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < 30; ++i) rows.push_back({1.0 + i, 2.0 + i, 0.5 + i, 1.5 + i});
    for (const auto& c : cases) {
        Engine engine;
        auto& in = run(engine, c.id, bars(rows));
        EXPECT_EQ(in.main().first_period(), c.first) << c.id;
        EXPECT_FALSE(in.main().has_value(c.first - 1)) << c.id;
        EXPECT_TRUE(in.main().has_value(c.first)) << c.id;
    }
}

TEST(DerivedAverages, ConstantSeriesGivesTheConstant) {
    // KAMA: no path, ER 0; VIDYA: no momentum, it stays on its first value.
    const std::vector<double> prices(40, 1.25);
    for (const char* id : {"TMA", "KAMA", "VIDYA", "REGRESSION", "MD"}) {
        Engine engine;
        auto& in = run(engine, id, ticks(prices));
        for (int p = in.main().first_period(); p < 40; ++p) EXPECT_NEAR(in.main()[p], 1.25, 1e-14) << id << " " << p;
    }
}

TEST(DerivedAverages, KamaOverASteadyRiseUsesTheRatioNMinusOneOverN) {
    // Net move N - 1 steps over a path of N steps, at every period.
    const int n = 5;
    std::vector<double> prices;
    for (int i = 0; i < 30; ++i) prices.push_back(10 + 0.5 * i);
    Engine engine;
    auto& in = run(engine, "KAMA", ticks(prices), {{"N", n}});
    const double c = kama_factor((n - 1.0) / n);
    double kama = prices[n];
    EXPECT_DOUBLE_EQ(in.main()[n], kama);
    for (int p = n + 1; p < 30; ++p) {
        kama += c * (prices[static_cast<std::size_t>(p)] - kama);
        EXPECT_NEAR(in.main()[p], kama, 1e-12) << p;
    }
}

TEST(DerivedAverages, VidyaOverAStrictRiseIsAnExponentialAverage) {
    // Only rises: m = 1, so the factor is 2 / (P + 1) from the seed at P + 1 on.
    const int period = 4;
    std::vector<double> prices;
    for (int i = 0; i < 25; ++i) prices.push_back(1 + i * i);
    Engine engine;
    auto& in = run(engine, "VIDYA", ticks(prices), {{"P", period}});
    const double k = 2.0 / (period + 1);
    double e = prices[period + 1];
    EXPECT_EQ(in.main().first_period(), period + 1);
    for (int p = period + 2; p < 25; ++p) {
        e = k * prices[static_cast<std::size_t>(p)] + (1 - k) * e;
        EXPECT_NEAR(in.main()[p], e, 1e-9) << p;
    }
}

TEST(DerivedAverages, RegressionReproducesAStraightLine) {
    std::vector<double> prices;
    for (int i = 0; i < 20; ++i) prices.push_back(3 - 0.75 * i);
    Engine engine;
    auto& in = run(engine, "REGRESSION", ticks(prices), {{"N", 5}});
    for (int p = 5; p < 20; ++p) EXPECT_NEAR(in.main()[p], prices[static_cast<std::size_t>(p)], 1e-12) << p;
}

TEST(DerivedAverages, PpmaAveragesTheTypicalPrice) {
    // Typical prices (4 + 1 + 1) / 3 = 2, (5 + 2 + 2) / 3 = 3, (9 + 3 + 6) / 3 = 6.
    Engine engine;
    auto& in = run(engine, "PPMA", bars({{1, 4, 1, 1}, {2, 5, 2, 2}, {3, 9, 3, 6}}), {{"N", 2}});
    EXPECT_EQ(in.main().first_period(), 1);
    EXPECT_EQ(testing::values(in.main(), 1), (std::vector<double>{2.5, 4.5}));
    EXPECT_EQ(in.name(), "PPMA(X, 2)");
}

TEST(DerivedAverages, InstanceNames) {
    Engine engine;
    auto prices = ticks({1, 2, 3});
    auto candles = bars({{1, 2, 0, 1}});
    EXPECT_EQ(engine.create("TMA", prices).name(), "TMA(X, 14)");
    EXPECT_EQ(engine.create("KAMA", prices).name(), "KAMA(X, 14)");
    EXPECT_EQ(engine.create("VIDYA", prices).name(), "VIDYA(X, 9)");
    EXPECT_EQ(engine.create("REGRESSION", prices).name(), "REGRESSION(X, 14)");
    EXPECT_EQ(engine.create("PPMA", candles).name(), "PPMA(X, 14)");
    EXPECT_EQ(engine.create("MD", candles).name(), "MD(X.close, 14)");
    EXPECT_EQ(engine.create("MD", prices).name(), "MD(X, 14)");
}

TEST(DerivedAverages, EveryOfferedAverageExistsExceptVidya92) {
    Engine engine;
    for (const char* id : {"MVA", "EMA", "LWMA", "REGRESSION", "SMMA", "VIDYA", "WMA"})
        EXPECT_NE(engine.find(id), nullptr) << id;
    EXPECT_EQ(engine.find("VIDYA92"), nullptr);
    EXPECT_THROW(engine.create("VIDYA92", ticks({1, 2, 3})), Stop);
}

}  // namespace
}  // namespace barwise
