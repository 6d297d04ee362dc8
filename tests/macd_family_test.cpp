// The MACD family: worked values, the nesting of their averages, their
// failures, and the candles of OBOS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "framework/conventions.h"
#include "framework/module.h"
#include "host/registry.h"
#include "host/sample.h"
#include "tests/support.h"

namespace barwise {
namespace {

using testing::bars;
using testing::run;
using testing::ticks;

// An exponential average with factor 2 / (n + 1) run from x[first], as a plain recursion.
std::vector<double> ema(const std::vector<double>& x, int first, int n) {
    std::vector<double> e(x.size(), kNoValue);
    const double k = 2.0 / (n + 1);
    e[static_cast<std::size_t>(first)] = x[static_cast<std::size_t>(first)];
    for (std::size_t p = static_cast<std::size_t>(first) + 1; p < x.size(); ++p) e[p] = (1 - k) * e[p - 1] + k * x[p];
    return e;
}

double mean(const std::vector<double>& x, int from, int to) {
    double total = 0;
    for (int p = from; p <= to; ++p) total += x[static_cast<std::size_t>(p)];
    return total / (to - from + 1);
}

std::vector<double> wave(int count) {
    std::vector<double> prices;
    for (int i = 0; i < count; ++i) prices.push_back(1.1 + 0.01 * std::sin(i * 0.37) + 0.0004 * i);
    return prices;
}

TEST(MacdFamily, MacdWithTheDefaults) {
    const auto prices = wave(80);
    Engine engine;
    auto& in = run(engine, "MACD", ticks(prices));
    EXPECT_EQ(in.name(), "MACD(X, 12, 26, 9)");
    const auto& macd = in.output("MACD");
    const auto& signal = in.output("SIGNAL");
    const auto& histogram = in.output("HISTOGRAM");
    // floor(1.5 26) = 39; the signal MVA of 9 over a line starting at 39 starts at 47.
    EXPECT_EQ(macd.first_period(), 39);
    EXPECT_EQ(signal.first_period(), 47);
    EXPECT_EQ(histogram.first_period(), 47);
    EXPECT_FALSE(macd.has_value(38));
    EXPECT_FALSE(signal.has_value(46));
    EXPECT_FALSE(histogram.has_value(46));
    EXPECT_EQ(macd.full_name(), "MACD(X, 12, 26, 9).MACD");
    EXPECT_EQ(histogram.full_name(), "MACD(X, 12, 26, 9).HISTOGRAM");
    EXPECT_EQ(histogram.draw_kind(), DrawKind::Histogram);
    EXPECT_EQ(macd.precision(), 5);  // the source's 5 decimals, above the floor of 2

    // Both averages run from the first price; the signal is the plain mean of the line.
    const auto fast = ema(prices, 0, 12), slow = ema(prices, 0, 26);
    std::vector<double> line(prices.size());
    for (std::size_t p = 0; p < prices.size(); ++p) line[p] = fast[p] - slow[p];
    for (int p = 39; p < 80; ++p) EXPECT_NEAR(macd[p], line[static_cast<std::size_t>(p)], 1e-13) << p;
    EXPECT_NEAR(signal[47], mean(line, 39, 47), 1e-13);
    for (int p = 47; p < 80; ++p) {
        EXPECT_NEAR(signal[p], mean(line, p - 8, p), 1e-13) << p;
        EXPECT_DOUBLE_EQ(histogram[p], macd[p] - signal[p]) << p;
    }
}

TEST(MacdFamily, MacdOverAConstantPriceIsZero) {
    Engine engine;
    auto& in = run(engine, "MACD", ticks(std::vector<double>(60, 1.3)));
    for (const char* id : {"MACD", "SIGNAL", "HISTOGRAM"}) {
        const auto& s = in.output(id);
        for (int p = s.first_period(); p < 60; ++p) EXPECT_NEAR(s[p], 0, 1e-15) << id << " " << p;
    }
}

TEST(MacdFamily, TmacdIsTheShortLessTheLongTriangularAverage) {
    const auto prices = wave(40);
    // A triangular average of n: the mean over L = n/2 + 1 values of the means over L values.
    auto tma = [&](int n, int p) {
        const int l = n / 2 + 1;
        double total = 0;
        for (int q = p - l + 1; q <= p; ++q) total += mean(prices, q - l + 1, q);
        return total / l;
    };
    Engine engine;
    auto& in = run(engine, "TMACD", ticks(prices));
    EXPECT_EQ(in.name(), "TMACD(X, 7, 14)");
    EXPECT_EQ(in.main().draw_kind(), DrawKind::Histogram);
    EXPECT_EQ(in.main().first_period(), 16);  // 2 (14/2 + 1)
    EXPECT_FALSE(in.main().has_value(15));
    for (int p = 16; p < 40; ++p) EXPECT_NEAR(in.main()[p], tma(7, p) - tma(14, p), 1e-13) << p;
}

TEST(MacdFamily, ThePeriodChecks) {
    const struct {
        const char* id;
        int sn, ln;
        const char* message;
    } cases[] = {
        {"MACD", 12, 12, "The short EMA period must be smaller than long EMA period"},
        {"MACD", 20, 10, "The short EMA period must be smaller than long EMA period"},
        {"TMACD", 14, 14, "The short TMA period must be smaller than long TMA period"},
        {"TMACD", 9, 3, "The short TMA period must be smaller than long TMA period"},
    };
    for (const auto& c : cases) {
        Engine engine;
        auto& in = engine.create(c.id, ticks({1, 2, 3}), {{"SN", c.sn}, {"LN", c.ln}});
        EXPECT_TRUE(in.stopped()) << c.id << " " << c.sn << " " << c.ln;
        EXPECT_EQ(in.stop_message(), c.message);
        EXPECT_TRUE(in.outputs().empty());
    }
}


// Hand-computed.
// OSC M 2, N 3 of 1, 2, 4, 8: at 2 the mean of 2, 4 less the mean of 1, 2, 4 is 3 - 7/3; at 3 6 - 14/3.
// With M and N swapped it starts at M - 1 all the same and its sign turns.
// KRI 2 (first value at N + 1 = 3): 11 against the average 10 of 9, 11 is 10 % above it;
// over a zero average (3, -1 then -1, 1) it shows no distance; then 2 against 1.5 is 33 1/3 %.
const std::vector<testing::MainOutputCase> kCases = {
    {"OSC", "OSC", {{"M", 2}, {"N", 3}}, {1, 2, 4, 8}, 2, {3 - 7.0 / 3, 6 - 14.0 / 3}},
    {"OSC with M above N", "OSC", {{"M", 3}, {"N", 2}}, {1, 2, 4, 8}, 2, {7.0 / 3 - 3, 14.0 / 3 - 6}},
    {"KRI ten percent", "KRI", {{"N", 2}}, {5, 5, 9, 11}, 3, {10}},
    {"KRI constant", "KRI", {{"N", 2}}, {4, 4, 4, 4, 4}, 3, {0, 0}},
    {"KRI zero average", "KRI", {{"N", 2}}, {3, 3, 3, -1, 1, 2}, 3, {-200, 0, 100.0 / 3}},
};

TEST(MacdFamily, OscAndKriHandComputed) {
    testing::expect_main_output(kCases);
}

TEST(MacdFamily, OscAndKriNamesAndFirstPeriods) {
    Engine engine;
    auto prices = ticks(wave(30));
    auto& osc = run(engine, "OSC", prices);
    auto& kri = run(engine, "KRI", prices);
    EXPECT_EQ(osc.name(), "OSC(X, 14, 7)");  // N before M
    EXPECT_EQ(osc.main().first_period(), 13);
    EXPECT_EQ(kri.name(), "KRI(X, 14)");
    EXPECT_EQ(kri.main().first_period(), 15);
    EXPECT_EQ(engine.create("OSC", bars({{1, 2, 0, 1}})).name(), "OSC(X.close, 14, 7)");
}

// Nests the indicator named by g_nested over an internal series that starts
// five periods late, and shows its main output.
const char* g_nested = nullptr;
constexpr int kLate = 5;

class LateSeries final : public Instance {
public:
    static void Init(Declaration& d) { declare_identity(d, SourceKind::Tick, Placement::OwnPane, ""); }
    void Prepare(bool) override {
        set_name("LATE(X)");
        late_ = &create_internal(price().first_period() + kLate);
        nested_ = &create_nested(g_nested, *late_);
        out_ = &create_output("L", DrawKind::Line, name(), "L", Color{}, nested_->main().first_period());
    }
    void Update(int p, UpdateMode mode) override {
        if (p >= late_->first_period()) late_->set(p, price()[p]);
        nested_->update(p, mode);
        if (p >= out_->first_period()) out_->set(p, nested_->main()[p]);
    }

private:
    Series* late_ = nullptr;
    NestedIndicator* nested_ = nullptr;
    OutputSeries* out_ = nullptr;
};

const TextTable kLateTexts{{"name", "late"}, {"description", "late"}};
const Module kLateModule = make_module<LateSeries>("LATE", kLateTexts);

TEST(MacdFamily, FirstPeriodsCountFromTheSeriesRead) {
    // Over a series whose first period is 5, each indicator is the same as over
    // the prices from 5 on, shifted by 5 periods (TMACD: 16 + 5).
    std::vector<const Module*> modules = all_modules();
    modules.push_back(&kLateModule);
    const auto prices = wave(90);
    const std::vector<double> tail(prices.begin() + kLate, prices.end());
    for (const char* id : {"TMA", "KAMA", "VIDYA", "REGRESSION", "MD", "MACD", "TMACD", "OSC", "KRI"}) {
        g_nested = id;
        Engine engine(nullptr, modules);
        auto& plain = run(engine, id, ticks(tail));
        auto& late = run(engine, "LATE", ticks(prices));
        const int first = plain.main().first_period();
        EXPECT_EQ(late.main().first_period(), first + kLate) << id;
        EXPECT_FALSE(late.main().has_value(first + kLate - 1)) << id;
        for (int p = first; p < plain.main().size(); ++p)
            EXPECT_EQ(late.main()[p + kLate], plain.main()[p]) << id << " " << p;
    }
}

// OBOS by plain recursion: the weighted price, its deviation from its EMA in
// percent of the spread of PERIOD + 1 values, smoothed three times.
struct ObosReference {
    std::vector<double> open, close;
};

ObosReference obos_reference(const PriceData& data, int n) {
    const auto size = static_cast<std::size_t>(data.size());
    std::vector<double> w(size), z(size, kNoValue);
    for (std::size_t p = 0; p < size; ++p)
        w[p] = (data.high()[static_cast<int>(p)] + data.low()[static_cast<int>(p)] +
                2 * data.close()[static_cast<int>(p)]) / 4;
    const int warm = n * 3 / 2;
    const auto e1 = ema(w, 0, n);
    const int z_first = warm + n;
    for (int p = z_first; p < static_cast<int>(size); ++p) {
        const double m = mean(w, p - n, p);
        double squares = 0;
        for (int q = p - n; q <= p; ++q) squares += (w[static_cast<std::size_t>(q)] - m) * (w[static_cast<std::size_t>(q)] - m);
        const double d = std::sqrt(squares / (n + 1));
        z[static_cast<std::size_t>(p)] = d == 0 ? 0 : (w[static_cast<std::size_t>(p)] - e1[static_cast<std::size_t>(p)]) * 100 / d;
    }
    const auto e2 = ema(z, z_first, n);
    const auto e3 = ema(e2, z_first + warm, n);
    const auto e4 = ema(e3, z_first + 2 * warm, n);
    return ObosReference{e4, e3};
}

TEST(MacdFamily, ObosCandlesWithTheDefaults) {
    auto data = sample_bars(150, 5);
    Engine engine;
    auto& in = run(engine, "OBOS", data);
    const std::string name = "OBOS(" + data->info().name + ", 9)";
    EXPECT_EQ(in.name(), name);
    ASSERT_EQ(in.outputs().size(), 4u);
    ASSERT_EQ(in.candle_groups().size(), 1u);
    const CandleGroup& candles = in.candle_groups()[0];
    EXPECT_EQ(candles.name, "OBOS");
    EXPECT_EQ(candles.label, "");
    EXPECT_EQ(candles.open, &in.output("open"));
    EXPECT_EQ(candles.high, &in.output("high"));
    EXPECT_EQ(candles.low, &in.output("low"));
    EXPECT_EQ(candles.close, &in.output("close"));

    // 9 + 4 floor(1.5 9) = 61.
    const auto reference = obos_reference(*data, 9);
    for (const auto& s : in.outputs()) {
        EXPECT_EQ(s->first_period(), 61) << s->identifier();
        EXPECT_FALSE(s->has_value(60)) << s->identifier();
        EXPECT_EQ(s->full_name(), name);
    }
    const Color up{0, 255, 0}, down{255, 0, 0}, neutral{0, 0, 255};
    EXPECT_EQ(candles.open->color_at(61), neutral);  // no candle before the first
    for (int p = 61; p < 150; ++p) {
        const double open = (*candles.open)[p], close = (*candles.close)[p];
        EXPECT_NEAR(open, reference.open[static_cast<std::size_t>(p)], 1e-9) << p;
        EXPECT_NEAR(close, reference.close[static_cast<std::size_t>(p)], 1e-9) << p;
        EXPECT_EQ((*candles.high)[p], std::max(open, close)) << p;
        EXPECT_EQ((*candles.low)[p], std::min(open, close)) << p;
        if (p == 61) continue;
        const double prev_open = (*candles.open)[p - 1], prev_close = (*candles.close)[p - 1];
        const Color expected = prev_open < open && prev_close < close   ? up
                               : prev_open > open && prev_close > close ? down
                                                                        : neutral;
        EXPECT_EQ(candles.open->color_at(p), expected) << p;
    }
}

TEST(MacdFamily, ObosZeroDeviationMeansNoDeviation) {
    // After 40 moving bars, 60 equal ones: once PERIOD + 1 weighted prices are equal
    // the spread is 0 and so is the deviation; nothing non-finite reaches the averages.
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < 40; ++i) rows.push_back({1.0 + i % 3, 2.0 + i % 3, 0.5 + i % 3, 1.5 + i % 2});
    for (int i = 0; i < 60; ++i) rows.push_back({2, 2, 2, 2});
    Engine engine;
    auto& in = run(engine, "OBOS", bars(rows));
    ASSERT_FALSE(in.stopped()) << in.stop_message();
    const Series& z = *in.internals()[1];
    for (int p = 40 + 9; p < 100; ++p) EXPECT_EQ(z[p], 0) << p;
    for (const auto& s : in.outputs())
        for (int p = s->first_period(); p < 100; ++p) EXPECT_TRUE(std::isfinite((*s)[p])) << s->identifier() << p;
}

TEST(MacdFamily, ObosRefusesAPeriodItsAveragesCannotTake) {
    // Its exponential averages take 1 to 10000 periods: OBOS says so itself, not through them.
    for (int period : {0, -3, 10'001, 1'000'000}) {
        Engine engine;
        auto& in = engine.create("OBOS", bars({{1, 2, 0, 1}}), {{"PERIOD", period}});
        EXPECT_TRUE(in.stopped()) << period;
        EXPECT_EQ(in.stop_message(), "The number of periods must be from 1 to 10000");
    }
    Engine engine;
    EXPECT_FALSE(engine.create("OBOS", bars({{1, 2, 0, 1}}), {{"PERIOD", 10'000}}).stopped());
}

TEST(MacdFamily, ObosNameOnlyKeepsItsAveragesButDrawsNothing) {
    Engine engine;
    CreateOptions options;
    options.only_name = true;
    auto& in = engine.create("OBOS", bars({{1, 2, 0, 1}}), {}, options);
    ASSERT_FALSE(in.stopped()) << in.stop_message();
    EXPECT_EQ(in.name(), "OBOS(X, 9)");
    EXPECT_TRUE(in.outputs().empty());
    EXPECT_TRUE(in.candle_groups().empty());
    EXPECT_EQ(in.internals().size(), 4u);
    EXPECT_EQ(in.nested().size(), 4u);
}

TEST(MacdFamily, ObosSkipsAPeriodWithoutData) {
    // A period without a price gets no candle and carries the previous weighted
    // price, so everything else equals a run where that bar repeats the one before.
    auto full = sample_bars(120, 9);
    const int gap = 80;
    auto gapped = PriceData::bars(full->info(), true);
    auto repeated = PriceData::bars(full->info(), true);
    for (int p = 0; p < full->size(); ++p) {
        const int q = p == gap ? p - 1 : p;
        const Bar bar{full->date(p), full->open()[q], full->high()[q], full->low()[q], full->close()[q], full->volume()[q]};
        repeated->append(bar);
        if (p == gap)
            gapped->append_without_price(bar.date);
        else
            gapped->append(bar);
    }
    Engine engine;
    auto& with_gap = run(engine, "OBOS", gapped);
    auto& reference = run(engine, "OBOS", repeated);
    for (std::size_t i = 0; i < with_gap.outputs().size(); ++i) {
        const Series& a = *with_gap.outputs()[i];
        const Series& b = *reference.outputs()[i];
        EXPECT_FALSE(a.has_value(gap)) << i;
        for (int p = a.first_period(); p < a.size(); ++p) {
            if (p == gap) continue;
            EXPECT_EQ(a[p], b[p]) << i << " " << p;
        }
    }
    // The candle after the gap has none before it to rise or fall against.
    EXPECT_EQ(with_gap.output("open").color_at(gap + 1), (Color{0, 0, 255}));
}

TEST(MacdFamily, ObosNewestPeriodWithoutDataYet) {
    // A live period appended before its first price draws nothing, then its candle once priced.
    auto full = sample_bars(90, 4);
    auto live = PriceData::bars(full->info(), true);
    for (int p = 0; p < 89; ++p)
        live->append(Bar{full->date(p), full->open()[p], full->high()[p], full->low()[p], full->close()[p], 0});
    Engine engine;
    auto& stream = run(engine, "OBOS", live);
    live->append_without_price(full->date(89));
    ASSERT_TRUE(stream.new_period()) << stream.stop_message();
    for (const auto& s : stream.outputs()) EXPECT_FALSE(s->has_value(89)) << s->identifier();
    live->change_last(Bar{full->date(89), full->open()[89], full->high()[89], full->low()[89], full->close()[89], 0});
    ASSERT_TRUE(stream.last_period_changed()) << stream.stop_message();
    auto& batch = run(engine, "OBOS", full);
    for (std::size_t i = 0; i < batch.outputs().size(); ++i) {
        EXPECT_EQ((*stream.outputs()[i])[89], (*batch.outputs()[i])[89]) << i;
        EXPECT_EQ(stream.outputs()[i]->color_at(89), batch.outputs()[i]->color_at(89)) << i;
    }
}

}  // namespace
}  // namespace barwise
