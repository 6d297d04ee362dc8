// The RSI family against hand-computed values, their levels and their failures.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support.h"

namespace barwise {
namespace {

using testing::bars;
using testing::run;
using testing::ticks;

const double kNone = kNoValue;  // no value written at that period

// Hand-computed.
// RSI 2 of 1, 2, 1, 2, 1: the seed at 2 averages the moves +1, -1 (gain 0.5, loss 0.5) to 50;
// then gain (0.5 + 1) / 2 = 0.75, loss 0.25 gives 75; gain 0.375, loss 0.625 gives 37.5.
// With no loss in the window only gains were made (100); with no move at all, 50.
// CMO 3 of 1, 3, 2, 5, 4: moves +2, -1, +3, -1; the window of periods 2..4 rises 3 and falls 2: 20.
// ROC 2: 4 over 1 is +300 %, 2 over 2 is 0; a doubling gives 100, a halving -50; from a price of 0 there is none.
const std::vector<testing::MainOutputCase> kCases = {
    {"RSI worked case", "RSI", {{"N", 2}}, {1, 2, 1, 2, 1}, 2, {50, 75, 37.5}},
    {"RSI rising", "RSI", {{"N", 2}}, {1, 2, 3, 4, 5}, 2, {100, 100, 100}},
    {"RSI falling", "RSI", {{"N", 2}}, {5, 4, 3, 2, 1}, 2, {0, 0, 0}},
    {"RSI flat", "RSI", {{"N", 2}}, {3, 3, 3, 3}, 2, {50, 50}},
    {"RSI flat after a rise", "RSI", {{"N", 2}}, {1, 2, 2, 2}, 2, {100, 100}},
    {"CMO mixed", "CMO", {{"P", 3}}, {1, 3, 2, 5, 4}, 4, {20}},
    {"CMO rising", "CMO", {{"P", 2}}, {1, 2, 4, 7, 8}, 3, {100, 100}},
    {"CMO falling", "CMO", {{"P", 2}}, {8, 7, 4, 2, 1}, 3, {-100, -100}},
    {"CMO flat", "CMO", {{"P", 2}}, {2, 2, 2, 2, 2}, 3, {0, 0}},
    {"ROC mixed", "ROC", {{"N", 2}}, {0.5, 1, 2, 4, 2}, 3, {300, 0}},
    {"ROC doubling and halving", "ROC", {{"N", 2}}, {9, 3, 4, 6, 2}, 3, {100, -50}},
    {"ROC over a zero price", "ROC", {{"N", 2}}, {1, 0, 3, 4, 6}, 3, {kNone, 100}},
};

TEST(Momentum, HandComputedValues) {
    testing::expect_main_output(kCases);
}

TEST(Momentum, RsiCarriesItsRunningAverages) {
    // The averages of the worked case, gain and loss: 0.5 and 0.5, then 0.75 and
    // 0.25, then 0.375 and 0.625, so RSI 50, 75, 37.5. A recomputed newest period
    // restarts from the averages of the period before, however often it changes:
    // a close of 3 instead of 1 moves up by 1 from 2, gain 0.75 + (1 - 0.75) / 2 =
    // 0.875, loss 0.25 / 2 = 0.125, RSI 87.5; back at 1 it is 37.5 again.
    Engine engine;
    auto data = ticks({1, 2, 1, 2, 1});
    auto& in = run(engine, "RSI", data, {{"N", 2}});
    EXPECT_EQ(testing::values(in.main(), 2), (std::vector<double>{50, 75, 37.5}));
    const double date = data->date(4);
    for (double close : {3.0, 3.0, 1.0, 3.0}) {
        data->change_last(Bar{date, close, close, close, close, 0});
        ASSERT_TRUE(in.last_period_changed()) << in.stop_message();
        EXPECT_EQ(in.main()[4], close == 3 ? 87.5 : 37.5) << close;
        EXPECT_EQ(in.main()[3], 75);
    }
    // A new bar follows from the newest averages: a close of 3 again, no move,
    // gain 0.875 / 2, loss 0.125 / 2: the same RSI.
    data->append_tick(date + 1, 3);
    ASSERT_TRUE(in.new_period()) << in.stop_message();
    EXPECT_EQ(in.main()[5], 87.5);
}

TEST(Momentum, ArsiFollowsItsRsi) {
    // RSI 2 of 1, 2, 1, 2, 1, 2 is 50, 75, 37.5, 68.75 from period 2 (gain 0.6875, loss 0.3125 at 5).
    // ARSI starts on the price at 3 (2), then moves by 2 |RSI / 100 - 0.5| of the gap:
    // 2 + 0.25 (1 - 2) = 1.75; 1.75 + 0.375 (2 - 1.75) = 1.84375.
    Engine engine;
    auto& in = run(engine, "ARSI", ticks({1, 2, 1, 2, 1, 2}), {{"N", 2}});
    EXPECT_EQ(in.main().first_period(), 3);
    EXPECT_FALSE(in.main().has_value(2));
    EXPECT_EQ(testing::values(in.main(), 3), (std::vector<double>{2, 1.75, 1.84375}));
    ASSERT_EQ(in.nested().size(), 1u);
    EXPECT_EQ(in.nested()[0]->name(), "RSI(X, 2)");
    EXPECT_EQ(in.nested()[0]->main()[5], 68.75);
}

TEST(Momentum, ArsiJumpsToThePriceAtTheEndsOfTheScale) {
    // A steady rise keeps the RSI at 100, a steady fall at 0: the factor is 1 either way.
    for (const std::vector<double>& prices : {std::vector<double>{1, 2, 3, 5, 8, 13}, std::vector<double>{13, 8, 5, 3, 2, 1}}) {
        Engine engine;
        auto& in = run(engine, "ARSI", ticks(prices), {{"N", 2}});
        EXPECT_EQ(testing::values(in.main(), 3), std::vector<double>(prices.begin() + 3, prices.end()));
    }
}

TEST(Momentum, ArsiReadsTheCloseOfBars) {
    const std::vector<std::vector<double>> rows{{1, 9, 0, 1}, {1, 9, 0, 2}, {1, 9, 0, 1}, {1, 9, 0, 2}, {1, 9, 0, 1}};
    Engine engine;
    auto& over_bars = run(engine, "ARSI", bars(rows), {{"N", 2}});
    auto& over_ticks = run(engine, "ARSI", ticks({1, 2, 1, 2, 1}), {{"N", 2}});
    EXPECT_EQ(over_bars.name(), "ARSI(X.close, 2)");
    EXPECT_EQ(testing::values(over_bars.main(), 3), testing::values(over_ticks.main(), 3));
}

TEST(Momentum, RlwPlacesTheCloseInTheRange) {
    // Bars {open, high, low, close}; N = 2 over both bars: highest high 10, lowest low 0.
    struct RangeCase {
        const char* what;
        double close;
        double expected;
    };
    for (const auto& c : {RangeCase{"at the highest high", 10, 0}, RangeCase{"at the lowest low", 0, -100},
                          RangeCase{"a fifth below the top", 8, -20}, RangeCase{"halfway", 5, -50}}) {
        Engine engine;
        auto& in = run(engine, "RLW", bars({{5, 9, 3, 5}, {5, 10, 0, c.close}}), {{"N", 2}});
        EXPECT_EQ(in.main().first_period(), 1) << c.what;
        EXPECT_DOUBLE_EQ(in.main()[1], c.expected) << c.what;
    }
    Engine engine;
    auto& flat = run(engine, "RLW", bars({{4, 4, 4, 4}, {4, 4, 4, 4}, {4, 4, 4, 4}}), {{"N", 2}});
    EXPECT_EQ(testing::values(flat.main(), 1), (std::vector<double>{0, 0}));
}

struct LevelCase {
    const char* id;
    std::map<std::string, ParamValue> params;
    std::vector<double> values;
    std::vector<bool> styled;
    int precision;
};

TEST(Momentum, LevelsAndPrecisionInTheirOrder) {
    // ticks() carries a precision of 5, which ROC shows as the larger of it and 2.
    const std::vector<LevelCase> cases = {
        {"RSI", {{"overbought", 80}, {"oversold", 25}}, {0, 25, 50, 80, 100}, {false, true, false, true, false}, 2},
        {"RLW", {{"overbought", -10}, {"oversold", -90}}, {0, -10, -90, -100}, {false, true, true, false}, 2},
        {"CMO", {}, {100, 0, -100}, {false, false, false}, 2},
        {"ROC", {}, {}, {}, 5},
        {"ARSI", {}, {}, {}, -1},
    };
    for (const auto& c : cases) {
        Engine engine;
        auto params = c.params;
        if (c.params.count("overbought")) {
            params["level_overboughtsold_width"] = 3;
            params["level_overboughtsold_color"] = Color{1, 2, 3};
        }
        auto& in = engine.create(c.id, bars({{1, 1, 1, 1}}), params);
        ASSERT_FALSE(in.stopped()) << c.id << ": " << in.stop_message();
        const auto& levels = in.main().levels();
        ASSERT_EQ(levels.size(), c.values.size()) << c.id;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            EXPECT_EQ(levels[i].value, c.values[i]) << c.id << " level " << i;
            EXPECT_EQ(levels[i].styled, c.styled[i]) << c.id << " level " << i;
            if (levels[i].styled) {
                EXPECT_EQ(levels[i].width, 3) << c.id;
                EXPECT_TRUE(levels[i].color == (Color{1, 2, 3})) << c.id;
            }
        }
        EXPECT_EQ(in.main().precision(), c.precision) << c.id;
    }
}

TEST(Momentum, PreparationFailures) {
    struct FailCase {
        const char* id;
        std::map<std::string, ParamValue> params;
        const char* message;
    };
    const char* kOrder = "The oversold level must be below the overbought level";
    const std::vector<FailCase> cases = {
        {"RSI", {{"overbought", 50}, {"oversold", 50}}, kOrder},
        {"RSI", {{"overbought", 30}, {"oversold", 70}}, kOrder},
        {"RLW", {{"overbought", -80}, {"oversold", -20}}, kOrder},
        {"CMO", {{"P", 0}}, "The number of periods must be at least 1"},
        {"CMO", {{"P", -3}}, "The number of periods must be at least 1"},
    };
    for (const auto& c : cases) {
        Engine engine;
        auto& in = engine.create(c.id, bars({{1, 1, 1, 1}, {1, 2, 0, 2}}), c.params);
        EXPECT_TRUE(in.stopped()) << c.id;
        EXPECT_EQ(in.stop_message(), c.message) << c.id;
    }
}

TEST(Momentum, CmoPeriodBeyondAnyHistoryLeavesTheLineEmpty) {
    Engine engine;
    auto& in = run(engine, "CMO", ticks({1, 2, 3}), {{"P", 2147483647}});
    for (int p = 0; p < 3; ++p) EXPECT_FALSE(in.main().has_value(p));
}

TEST(Momentum, InstanceNames) {
    Engine engine;
    auto data = ticks({1, 2, 3});
    EXPECT_EQ(engine.create("RSI", data).name(), "RSI(X, 14)");
    EXPECT_EQ(engine.create("ARSI", data).name(), "ARSI(X, 14)");
    EXPECT_EQ(engine.create("CMO", data).name(), "CMO(X, 9)");
    EXPECT_EQ(engine.create("ROC", data, {{"N", 5}}).name(), "ROC(X, 5)");
    EXPECT_EQ(engine.create("RLW", bars({{1, 2, 0, 1}})).name(), "RLW(X, 14)");
}

}  // namespace
}  // namespace barwise
