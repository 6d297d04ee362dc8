// DMI, ADX, ATR, AROON and ASI against hand-computed bars.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/sample.h"
#include "tests/support.h"

namespace barwise {
namespace {

using testing::bars;
using testing::run;

// The exponential average run from the first value at f: E[f] = x[f], then
// (1 - k) E + k x with k = 2 / (n + 1).
std::vector<double> ema_from(const Series& x, int f, int n) {
    const double k = 2.0 / (n + 1);
    std::vector<double> e(static_cast<std::size_t>(x.size()), kNoValue);
    for (int p = f; p < x.size(); ++p) e[p] = p == f ? x[f] : (1 - k) * e[p - 1] + k * x[p];
    return e;
}

struct RatioCase {
    const char* what;
    std::vector<double> previous, bar;  // {open, high, low, close}
    double up, down;
};

// Hand-computed: up = H - H1, down = L1 - L, negatives and the smaller (or
// both when equal) become 0, ratio = 100 x move / true range.
const std::vector<RatioCase> kRatioCases = {
    {"the high rises, the low rises", {9, 10, 8, 9}, {9, 11, 9, 10}, 50, 0},        // TR 2
    {"inside bar", {9, 10, 8, 9}, {9, 9.5, 8.5, 9}, 0, 0},
    {"equal moves both ways", {9, 10, 8, 9}, {9, 11, 7, 9}, 0, 0},
    {"the low falls", {9, 10, 8, 9}, {9, 9, 6, 7}, 0, 200.0 / 3},                 // TR 3
    {"gap up: true range from the previous close", {9, 10, 8, 9}, {13, 14, 12, 13}, 80, 0},  // TR 5
    {"no range at all", {10, 10, 10, 10}, {10, 10, 10, 10}, 0, 0},
};

// The directional ratios of every bar from the second on, by the rules above;
// the true range from the previous close.
std::pair<Series, Series> directional_ratios(const PriceData& data) {
    Series up("up", 1), down("down", 1);
    up.resize(data.size());
    down.resize(data.size());
    for (int p = 1; p < data.size(); ++p) {
        double rise = data.high()[p] - data.high()[p - 1], fall = data.low()[p - 1] - data.low()[p];
        if (rise < 0) rise = 0;
        if (fall < 0) fall = 0;
        if (rise == fall) rise = fall = 0;
        if (rise < fall) rise = 0;
        if (fall < rise) fall = 0;
        const double close = data.close()[p - 1];
        const double range = std::max(data.high()[p], close) - std::min(data.low()[p], close);
        up.set(p, range == 0 ? 0 : 100 * (rise / range));
        down.set(p, range == 0 ? 0 : 100 * (fall / range));
    }
    return {up, down};
}

TEST(Dmi, DirectionalRatiosOfOneBar) {
    // With N = 1 the average is the ratio itself, shown from period 2: the case's
    // bar follows its previous bar twice over.
    for (const auto& c : kRatioCases) {
        Engine engine;
        auto& in = run(engine, "DMI", bars({c.previous, c.previous, c.bar}), {{"N", 1}});
        EXPECT_FALSE(in.output("DIP").has_value(1)) << c.what;
        EXPECT_DOUBLE_EQ(in.output("DIP")[2], c.up) << c.what;
        EXPECT_DOUBLE_EQ(in.output("DIM")[2], c.down) << c.what;
    }
}

TEST(Dmi, PeriodOfOneFollowsTheRatiosFromTheSecondPeriodAfterTheFirstBar) {
    auto data = sample_bars(40, 5);
    Engine engine;
    auto& in = run(engine, "DMI", data, {{"N", 1}});
    const auto& plus = in.output("DIP");
    const auto& minus = in.output("DIM");
    EXPECT_EQ(plus.first_period(), 2);
    EXPECT_EQ(minus.first_period(), 2);
    EXPECT_FALSE(plus.has_value(1));
    const auto [up, down] = directional_ratios(*data);
    for (int p = 2; p < data->size(); ++p) {
        EXPECT_EQ(plus[p], up[p]) << p;
        EXPECT_EQ(minus[p], down[p]) << p;
    }
}

TEST(Dmi, AveragesRunOverEveryRatioFromTheFirst) {
    // DMI shows its averages from period 22 on only; they are still the
    // averages run from the first ratio at period 1.
    auto data = sample_bars(200, 9);
    Engine engine;
    auto& in = run(engine, "DMI", data, {{"N", 14}});
    const auto [up_ratios, down_ratios] = directional_ratios(*data);
    const auto up = ema_from(up_ratios, 1, 14);
    const auto down = ema_from(down_ratios, 1, 14);
    EXPECT_EQ(in.output("DIP").first_period(), 22);
    EXPECT_FALSE(in.output("DIP").has_value(21));
    for (int p = 22; p < data->size(); ++p) {
        ASSERT_DOUBLE_EQ(in.output("DIP")[p], up[p]) << p;
        ASSERT_DOUBLE_EQ(in.output("DIM")[p], down[p]) << p;
    }
}

TEST(Adx, AveragesTheDirectionalIndexOfItsDmiFromPeriodFortyThree) {
    auto data = sample_bars(200, 13);
    Engine engine;
    auto& adx = run(engine, "ADX", data, {{"N", 14}});
    auto& dmi = run(engine, "DMI", data, {{"N", 14}});
    // DX from a DMI of its own, then the average run from DX's first value at 22.
    Series dx("dx", 22);
    dx.resize(data->size());
    for (int p = 22; p < data->size(); ++p) {
        const double plus = dmi.output("DIP")[p], minus = dmi.output("DIM")[p];
        dx.set(p, plus + minus == 0 ? 0 : 100 * (std::fabs(plus - minus) / (plus + minus)));
    }
    const auto expected = ema_from(dx, 22, 14);
    const auto& out = adx.main();
    EXPECT_EQ(out.first_period(), 43);
    EXPECT_FALSE(out.has_value(42));
    for (int p = 43; p < data->size(); ++p) ASSERT_DOUBLE_EQ(out[p], expected[p]) << p;
}

TEST(Adx, BarsThatNeverMoveGiveZero) {
    Engine engine;
    auto& in = run(engine, "ADX", bars(std::vector<std::vector<double>>(30, {5, 5, 5, 5})), {{"N", 3}});
    // First period 1 + 2 x floor(4.5) = 9.
    EXPECT_EQ(in.main().first_period(), 9);
    for (int p = 9; p < 30; ++p) EXPECT_EQ(in.main()[p], 0.0) << p;
}

TEST(Atr, ConstantRangeFromOnePeriodAfterTheFirstFullWindow) {
    // Every bar spans 2 and contains the previous close: ATR 2 from 1 + N on.
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < 10; ++i) rows.push_back({10.0 + i * 0.5, 11.0 + i * 0.5, 9.0 + i * 0.5, 10.0 + i * 0.5});
    Engine engine;
    auto& in = run(engine, "ATR", bars(rows), {{"N", 3}});
    EXPECT_EQ(in.main().first_period(), 4);
    EXPECT_FALSE(in.main().has_value(3));
    for (int p = 4; p < 10; ++p) EXPECT_DOUBLE_EQ(in.main()[p], 2) << p;
}

TEST(Atr, GapBarTakesItsRangeFromThePreviousClose) {
    // True ranges 2, 2 then the gap bar: max(1, |14 - 10|, |13 - 10|) = 4.
    Engine engine;
    auto& in = run(engine, "ATR", bars({{10, 11, 9, 10}, {10, 11, 9, 10}, {10, 11, 9, 10}, {13, 14, 13, 13.5}}),
                   {{"N", 2}});
    EXPECT_EQ((*in.internals()[0])[3], 4);
    EXPECT_EQ(in.main()[3], 3);  // (2 + 4) / 2
}

TEST(Aroon, EarliestOfEqualExtremesCounts) {
    // Highs 1, 3, 2, 3, 1: the highest high at p - 3 and p - 1, the earliest
    // counts: (5 - 3) / 5 x 100 = 40. Lows 0, 2, 1, 2, 0: the lowest at p - 4
    // and p: (5 - 4) / 5 x 100 = 20.
    Engine engine;
    auto& in = run(engine, "AROON", bars({{1, 1, 0, 1}, {3, 3, 2, 3}, {2, 2, 1, 2}, {3, 3, 2, 3}, {1, 1, 0, 1}}),
                   {{"N", 5}});
    EXPECT_EQ(in.output("UP").first_period(), 4);
    EXPECT_FALSE(in.output("UP").has_value(3));
    EXPECT_DOUBLE_EQ(in.output("UP")[4], 40);
    EXPECT_DOUBLE_EQ(in.output("DOWN")[4], 20);
}

TEST(Aroon, NewestBarWithBothExtremesGivesOneHundredForBoth) {
    Engine engine;
    auto& in = run(engine, "AROON", bars({{5, 6, 4, 5}, {5, 6, 4, 5}, {5, 7, 3, 5}}), {{"N", 3}});
    EXPECT_EQ(in.output("UP")[2], 100);
    EXPECT_EQ(in.output("DOWN")[2], 100);
}

std::shared_ptr<PriceData> pip_bars(const std::vector<std::vector<double>>& rows, double pip) {
    auto data = bars(rows);
    data->info().pip_size = pip;
    return data;
}

struct SwingCase {
    const char* what;
    std::vector<std::vector<double>> rows;
    std::vector<double> expected;  // from period 1 on
};

// Hand-computed with a limit of 100 (T = 100, pip 1).
// Bar 1 over bar 0: nom = 1 + 0.5 + 0.25 = 1.75, TR 3, ER 0, K 2, R 3.25,
// SI = 50 x 1.75 x 0.02 / 3.25 = 7/13. Bar 2: nom = -1 - 0.5 + 0.25 = -1.25,
// TR 1, K 1, R 1.25, SI = -0.5. With the previous close above the high:
// nom = -1.75, ER = hc = 1, TR 3, K 3, R = 3 - 0.5 + 0.25, SI = -21/22.
const std::vector<SwingCase> kSwingCases = {
    {"running sum", {{10, 11.5, 9.5, 11}, {11, 13, 10, 12}, {12, 12, 11, 11}}, {7.0 / 13, 7.0 / 13 - 0.5}},
    {"previous close above the high", {{10, 11, 9, 11}, {9, 10, 8, 9}}, {-21.0 / 22}},
    {"bars that never move", {{4, 4, 4, 4}, {4, 4, 4, 4}, {4, 4, 4, 4}}, {0, 0}},
};

TEST(Asi, SwingIndexSums) {
    for (const auto& c : kSwingCases) {
        Engine engine;
        auto& in = run(engine, "ASI", pip_bars(c.rows, 1), {{"T", 100}});
        EXPECT_EQ(in.main().first_period(), 1) << c.what;
        EXPECT_FALSE(in.main().has_value(0)) << c.what;
        const auto got = testing::values(in.main(), 1);
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-14) << c.what << " " << i;
    }
}

TEST(Asi, RefusesAPipSizeThatIsNotPositive) {
    // A limit of 0 would divide by 0; a negative one would turn every swing around.
    for (double pip : {0.0, -0.0001}) {
        Engine engine;
        auto& in = engine.create("ASI", pip_bars({{1, 2, 0, 1}, {1, 2, 0, 2}}, pip));
        EXPECT_TRUE(in.stopped()) << pip;
        EXPECT_EQ(in.stop_message(), "The instrument's pip size must be above 0 to scale the limit move");
    }
}

TEST(TrendStrength, NamesAndPrecisions) {
    Engine engine;
    auto data = bars({{1, 2, 0, 1}});  // precision 5
    struct Named {
        const char* id;
        std::map<std::string, ParamValue> params;
        const char* name;
        int precision;
    };
    const Named cases[] = {
        {"DMI", {}, "DMI(X, 14)", 4},      {"ADX", {{"N", 9}}, "ADX(X, 9)", 2}, {"ATR", {}, "ATR(X, 14)", 5},
        {"AROON", {}, "AROON(X, 25)", 2}, {"ASI", {{"T", 50}}, "ASI(X)", 5},
    };
    for (const auto& c : cases) {
        auto& in = engine.create(c.id, data, c.params);
        EXPECT_EQ(in.name(), c.name);
        EXPECT_EQ(in.main().precision(), c.precision) << c.id;
        EXPECT_TRUE(in.main().levels().empty()) << c.id;
    }
    auto& dmi = engine.create("DMI", data);
    EXPECT_EQ(dmi.output("DIP").full_name(), "DMI(X, 14).DIP");
    EXPECT_EQ(dmi.output("DIM").label(), "DI-");
    auto& aroon = engine.create("AROON", data);
    EXPECT_EQ(aroon.output("DOWN").full_name(), "AROON(X, 25).DOWN");
}

TEST(TrendStrength, NameOnlyPreparationOfDmiAndAdxCreatesNothing) {
    for (const char* id : {"DMI", "ADX"}) {
        Engine engine;
        CreateOptions options;
        options.only_name = true;
        auto& in = engine.create(id, bars({{1, 2, 0, 1}}), {{"N", 5}}, options);
        EXPECT_EQ(in.name(), std::string(id) + "(X, 5)");
        EXPECT_FALSE(in.created_anything()) << id;
    }
}

}  // namespace
}  // namespace barwise
