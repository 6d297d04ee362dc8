// The basic averages against hand-computed values.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support.h"

namespace barwise {
namespace {

using testing::run;
using testing::ticks;

// Hand-computed: MVA 3 of 1..6 is 2, 3, 4, 5; LWMA 3 of 1, 2, 4 is (1 + 4 + 12) / 6;
// SMMA 3 seeds with 2 then (2·2 + 4) / 3 = 8/3, (8/3·2 + 5) / 3 = 31/9;
// WMA 2 seeds at 2N - 2 = 2 with the mean of the last two values (1, 3), then
// steps 1/N: (7 - 2) / 2 + 2 = 4.5.
TEST(BasicAverages, HandComputedValues) {
    // Each row holds an indicator, its output, its parameters, the prices, the first period with a
    // value and the values from there on. The second LWMA value weighs 2, 4, 8 as (1·2 + 2·4 +
    // 3·8) / 6 = 34/6.
    testing::expect_main_output({
        {"MVA", "MVA", {{"N", 3}}, {1, 2, 3, 4, 5, 6}, 2, {2, 3, 4, 5}},
        {"LWMA", "LWMA", {{"N", 3}}, {1, 2, 4, 8}, 2, {17.0 / 6, 34.0 / 6}},
        {"SMMA", "SMMA", {{"N", 3}}, {1, 2, 3, 4, 5}, 2, {2, 8.0 / 3, 31.0 / 9}},
        {"WMA", "WMA", {{"N", 2}}, {10, 1, 3, 7}, 2, {2, 4.5}},
    });
}

TEST(BasicAverages, EmaRunsFromTheFirstValueAndHidesTheWarmUp) {
    Engine engine;
    std::vector<double> prices{3, 6, 9, 12, 15};
    auto& in = run(engine, "EMA", ticks(prices), {{"N", 2}});
    // The smoothing factor is 2 / (N + 1), so N = 2 gives 2/3. From 3 the running value goes to 5
    // at period 1 and 23/3 at period 2, both computed but not shown.
    const double k = 2.0 / 3;
    double e = prices[0];
    for (std::size_t p = 1; p < prices.size(); ++p) e = (1 - k) * e + k * prices[p];
    EXPECT_EQ(in.main().first_period(), 3);
    EXPECT_FALSE(in.main().has_value(2));
    EXPECT_DOUBLE_EQ(in.main()[4], e);
}

TEST(BasicAverages, EmaOfTenShowsAtFifteenWithTheRunningValue) {
    std::vector<double> prices;
    for (int i = 0; i < 20; ++i) prices.push_back(i % 3 == 0 ? 1 : 2);
    Engine engine;
    auto& in = run(engine, "EMA", ticks(prices), {{"N", 10}});
    const double k = 2.0 / 11;
    double e = prices[0];
    for (int p = 1; p <= 15; ++p) e = (1 - k) * e + k * prices[static_cast<std::size_t>(p)];
    EXPECT_EQ(in.main().first_period(), 15);
    // The comparison is exact, so the loop above must keep this very form of the step; an
    // algebraically equal one such as e + k * (price - e) may round differently.
    EXPECT_EQ(in.main()[15], e);
}

TEST(BasicAverages, WmaOfFourteenSeedsAtTwentySixWithFourteenValues) {
    std::vector<double> prices;
    for (int i = 0; i < 30; ++i) prices.push_back(i * i);
    Engine engine;
    auto& in = run(engine, "WMA", ticks(prices), {{"N", 14}});
    double seed = 0;
    // The seed sits at 2N - 2 = 26 and averages the squares of 13 to 26, which are 14 values.
    for (int i = 13; i <= 26; ++i) seed += i * i;
    EXPECT_EQ(in.main().first_period(), 26);
    EXPECT_DOUBLE_EQ(in.main()[26], seed / 14);
}

TEST(BasicAverages, PeriodOfOneFollowsThePrice) {
    const std::vector<double> prices{5, 1, 4, 2};
    for (const char* id : {"MVA", "LWMA", "SMMA", "WMA"}) {
        Engine engine;
        auto& in = run(engine, id, ticks(prices), {{"N", 1}});
        EXPECT_EQ(in.main().first_period(), 0) << id;
        EXPECT_EQ(testing::values(in.main()), prices) << id;
    }
    Engine engine;
    auto& ema = run(engine, "EMA", ticks(prices), {{"N", 1}});
    // With N = 1 the factor is 1 and EMA equals the price, yet its first period is 1, not 0, so
    // the expected values leave out the first price.
    EXPECT_EQ(ema.main().first_period(), 1);
    EXPECT_EQ(testing::values(ema.main(), 1), std::vector<double>(prices.begin() + 1, prices.end()));
}

TEST(BasicAverages, ConstantSeriesGivesTheConstant) {
    const std::vector<double> prices(40, 1.1);
    for (const char* id : {"MVA", "EMA", "LWMA", "SMMA", "WMA"}) {
        Engine engine;
        auto& in = run(engine, id, ticks(prices), {{"N", 5}});
        // A tolerance is needed because 1.1 has no exact binary form and sums or weights of it may
        // round.
        for (int p = in.main().first_period(); p < 40; ++p) EXPECT_NEAR(in.main()[p], 1.1, 1e-14) << id;
    }
}

TEST(BasicAverages, ShortSourceProducesNoValue) {
    Engine engine;
    auto& in = run(engine, "MVA", ticks({1, 2, 3}), {{"N", 7}});
    // N = 7 needs seven prices, so with three no period has a value.
    for (int p = 0; p < 3; ++p) EXPECT_FALSE(in.main().has_value(p));
}

TEST(BasicAverages, InstanceNamesUseTheirSeparators) {
    Engine engine;
    auto data = ticks({1, 2, 3});
    // No parameters are passed, so these names also pin the default of N. LWMA alone has a space
    // after its comma.
    EXPECT_EQ(engine.create("MVA", data).name(), "MVA(X,7)");
    EXPECT_EQ(engine.create("EMA", data).name(), "EMA(X,10)");
    EXPECT_EQ(engine.create("SMMA", data).name(), "SMMA(X,7)");
    EXPECT_EQ(engine.create("WMA", data).name(), "WMA(X,14)");
    EXPECT_EQ(engine.create("LWMA", data).name(), "LWMA(X, 14)");
}

}  // namespace
}  // namespace barwise
