// The stop and the overlays drawn over the prices: the parabolic stop's state
// machine on hand-built bars, the smoothed candles and the cloud with its
// shifted lines, against hand-computed values.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/sample.h"
#include "tests/support.h"

namespace barwise {
namespace {

using testing::bars;
using testing::DeclaredParameters;
using testing::named_style;
using testing::run;

// The stops of an up trend that starts at bar 1 at the stop `first` and takes a
// new high at every bar, from the factors it should have at bars 1, 2, ...: each
// stop is the one before moved by its bar's factor towards the bar's high, held
// at or below the lows of that bar and the one before.
std::vector<double> up_trend_stops(const PriceData& data, double first, const std::vector<double>& factors) {
    std::vector<double> stops{first};
    for (std::size_t i = 0; i + 1 < factors.size(); ++i) {
        const int p = static_cast<int>(i) + 1;
        const double stop = stops.back();
        stops.push_back(std::min({stop + factors[i] * (data.high()[p] - stop), data.low()[p], data.low()[p - 1]}));
    }
    return stops;
}

// The stop at each period from 1 on, with the series it was drawn in: above the price (down trend) or below it.
struct Dot {
    bool above;
    double stop;
};

void expect_dots(const HostedInstance& in, const std::vector<Dot>& dots, const char* what) {
    const auto& up = in.output("UP");
    const auto& down = in.output("DN");
    for (std::size_t i = 0; i < dots.size(); ++i) {
        const int p = static_cast<int>(i) + 1;
        const auto& shown = dots[i].above ? up : down;
        const auto& other = dots[i].above ? down : up;
        EXPECT_DOUBLE_EQ(shown[p], dots[i].stop) << what << " at " << p;
        EXPECT_FALSE(other.has_value(p)) << what << ": the other trend's series holds a dot at " << p;
    }
}

TEST(Sar, TrendStartsAndReversals) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> bars;  // {open, high, low, close}
        std::vector<Dot> dots;                  // from period 1 on
    };
    // Hand-computed from the stop-and-reverse rules with Step 0.02.
    const std::vector<Case> cases = {
        // The first stop is the previous high; the factor is 0 and the low is not new, so it stays there.
        {"down from the start",
         {{9, 10, 8, 9}, {9, 9.5, 8.5, 9}, {9, 9.8, 8.2, 9}},
         {{true, 10}, {true, 10}}},
        // A high equal to the stop touches it without reversing.
        {"a touch of the first stop", {{9, 10, 8, 9}, {9, 10, 8.5, 9}}, {{true, 10}}},
        // A high above the previous high reverses at once: the stop is the lower of the two lows.
        {"reversed at once", {{9, 10, 9, 9}, {10, 11, 9.5, 10}}, {{false, 9}}},
        {"reversed at once onto its own low", {{9, 10, 9, 9}, {10, 11, 8.5, 10}}, {{false, 8.5}}},
        // Up from bar 1 with the stop at 9; the next stop 9 + 0.02 (11 - 9) = 9.04 is held at the previous
        // low 9. Bar 2's low touches 9 and the trend holds; bar 3's low 8.99 crosses and reverses it with
        // the trend's highest high, 11, as the stop.
        {"a touch in the up trend, then a cross",
         {{9, 10, 9, 9}, {10, 11, 10, 10}, {10, 10.5, 9, 10}, {10, 10, 8.99, 9}},
         {{false, 9}, {false, 9}, {true, 11}}},
        // A new low at the first stop is no new extreme of the trend yet: the factor stays 0 and so the stop.
        {"a new low at the first stop",
         {{9, 10, 8, 9}, {8, 9.5, 7, 8}, {8, 9, 7.5, 8}, {8, 9, 7.5, 8}},
         {{true, 10}, {true, 10}, {true, 10}}},
        // Without a new high the factor stays 0.02: after bar 2 the stop moves to 9 + 0.02 (11 - 9) = 9.04.
        {"no new high, no growth",
         {{9, 10, 9, 9}, {10, 11, 10, 10}, {10, 10.8, 10.5, 10.6}, {10.6, 10.9, 10.6, 10.7}},
         {{false, 9}, {false, 9}, {false, 9.04}}},
        // A new low at bar 2 with factor 0 keeps the stop at 10 but makes the factor 0.02: the next stop is
        // 10 + 0.02 (7 - 10) = 9.94, held at the previous high 9.95 at bar 3.
        {"a new low grows the factor from 0",
         {{9, 10, 8, 9}, {9, 9.95, 8.5, 9}, {8, 9.9, 7, 8}, {8, 9, 7.5, 8}},
         {{true, 10}, {true, 10}, {true, 9.95}}},
    };
    for (const auto& c : cases) {
        Engine engine;
        auto& in = run(engine, "SAR", bars(c.bars));
        EXPECT_EQ(in.output("UP").first_period(), 1) << c.what;
        EXPECT_FALSE(in.output("UP").has_value(0)) << c.what;
        EXPECT_FALSE(in.output("DN").has_value(0)) << c.what;
        expect_dots(in, c.dots, c.what);
    }
}

TEST(Sar, FactorGrowsByStepUpToMax) {
    // An up trend from bar 1 on with a new high at every bar: 10, 11, 12, ...; lows one below.
    std::vector<std::vector<double>> rising{{9, 10, 9, 9}};
    for (int i = 1; i < 14; ++i) rising.push_back({9.0 + i, 10.0 + i, 9.0 + i, 9.5 + i});
    struct Case {
        const char* what;
        double step, max;
        std::vector<double> factors;  // from period 1 on
    };
    const std::vector<Case> cases = {
        {"the defaults", 0.02, 0.2, {0.02, 0.04, 0.06, 0.08, 0.1, 0.12, 0.14, 0.16, 0.18, 0.2, 0.2, 0.2, 0.2}},
        {"a low maximum", 0.02, 0.05, {0.02, 0.04, 0.05, 0.05}},
        // A step above the maximum is where the factor starts, and it never grows.
        {"a step above the maximum", 0.3, 0.2, {0.3, 0.3, 0.3}},
    };
    for (const auto& c : cases) {
        Engine engine;
        auto data = bars(rising);
        auto& in = run(engine, "SAR", data, {{"Step", c.step}, {"Max", c.max}});
        // The factors with the maximum held on to the last bar.
        std::vector<double> factors = c.factors;
        factors.resize(rising.size() - 1, c.step < c.max ? c.max : c.step);
        const std::vector<double> stops = up_trend_stops(*data, 9, factors);
        for (std::size_t i = 0; i < stops.size(); ++i) {
            const int p = static_cast<int>(i) + 1;
            // The up trend's stop is drawn below the price.
            EXPECT_FALSE(in.output("UP").has_value(p)) << c.what << " at " << p;
            EXPECT_NEAR(in.output("DN")[p], stops[i], 1e-12) << c.what << " at " << p;
        }
    }
}

TEST(Sar, FactorIsTheStepAddedBarByBarInDoublePrecision) {
    // A new high at every bar of an up trend from bar 1 on. The sums of 0.02 as
    // doubles, each step added to the one before: the tenth falls just short of
    // 0.2, so the eleventh bar still grows it and the cut makes it 0.2 exactly.
    std::vector<std::vector<double>> rising{{9, 10, 9, 9}};
    for (int i = 1; i < 14; ++i) rising.push_back({9.0 + i, 10.0 + i, 9.0 + i, 9.5 + i});
    const double sums[] = {0.02, 0.04, 0.06, 0.08, 0.1, 0.12000000000000001, 0.14, 0.16, 0.18,
                           0.19999999999999998, 0.2, 0.2, 0.2};
    Engine engine;
    auto data = bars(rising);
    auto& in = run(engine, "SAR", data);
    // Each stop carries the bits of the factor before it: a factor that is 0.2 one
    // bar early, or grows past it, moves the stops after it.
    const std::vector<double> stops = up_trend_stops(*data, 9, std::vector<double>(std::begin(sums), std::end(sums)));
    for (int p = 1; p <= 13; ++p) EXPECT_EQ(in.output("DN")[p], stops[p - 1]) << p;
}

TEST(Sar, DotsTakeTheirWidthsAndTheStopItsOwnSeries) {
    Engine engine;
    auto& in = run(engine, "SAR", bars({{9, 10, 8, 9}, {9, 9.5, 8.5, 9}, {9, 11, 9, 10}}),
                   {{"widthUP", 4}, {"widthDOWN", 2}, {"clrUp", Color{1, 2, 3}}, {"clrDown", Color{4, 5, 6}}});
    EXPECT_EQ(in.output("UP").width(), 4);
    EXPECT_EQ(in.output("DN").width(), 2);
    EXPECT_EQ(in.output("UP").color(), (Color{1, 2, 3}));
    EXPECT_EQ(in.output("DN").color(), (Color{4, 5, 6}));
    for (const char* id : {"UP", "DN"}) {
        EXPECT_EQ(in.output(id).precision(), -1) << id;
        EXPECT_TRUE(in.output(id).levels().empty()) << id;
    }
    // The state is carried in the instance: no series besides the dots. Bar 1 holds the
    // down trend at 10; bar 2's high 11 crosses it and the up trend starts at the lowest low, 8.
    EXPECT_TRUE(in.internals().empty());
    EXPECT_EQ(in.output("UP")[1], 10);
    EXPECT_EQ(in.output("DN")[2], 8);
}

TEST(Sar, StopStaysOutOfTheRangeOfTheLastTwoBars) {
    Engine engine;
    auto data = sample_bars(2000, 5);
    auto& in = run(engine, "SAR", data);
    // The trend is the series holding the dot: below the price (DN) in an up trend.
    auto up_trend = [&](int p) { return in.output("DN").has_value(p); };
    int reversals = 0;
    for (int p = 1; p < data->size(); ++p) {
        EXPECT_NE(in.output("UP").has_value(p), in.output("DN").has_value(p)) << "one dot at " << p;
        if (p == 1 || up_trend(p) != up_trend(p - 1)) {
            if (p > 1) ++reversals;
            continue;
        }
        // A trend that holds takes the stop computed the bar before, out of the range of that bar and the one before.
        const double stop = up_trend(p) ? in.output("DN")[p] : in.output("UP")[p];
        const double high = std::max(data->high()[p - 1], data->high()[p - 2]);
        const double low = std::min(data->low()[p - 1], data->low()[p - 2]);
        if (up_trend(p)) {
            EXPECT_LE(stop, low) << p;
        } else {
            EXPECT_GE(stop, high) << p;
        }
    }
    EXPECT_GT(reversals, 20);
}

TEST(Sar, FlipOnTheNewestBarAndBack) {
    // Down from the start with the stop at 10; the newest bar moves above it and back.
    auto live = bars({{9, 10, 8, 9}, {9, 9.5, 8.5, 9}});
    Engine engine;
    auto& in = run(engine, "SAR", live);
    const double date = live->date(1) + 1.0 / 24;
    const Bar holding{date, 9, 9.6, 8.6, 9, 0}, crossing{date, 9, 10.5, 8.6, 10, 0};
    live->append(holding);
    ASSERT_TRUE(in.new_period());
    EXPECT_DOUBLE_EQ(in.output("UP")[2], 10);
    EXPECT_FALSE(in.output("DN").has_value(2));

    // The crossing bar reverses to the up trend at the lowest low of the trend, bar 0's 8.
    live->change_last(crossing);
    ASSERT_TRUE(in.last_period_changed());
    EXPECT_DOUBLE_EQ(in.output("DN")[2], 8);
    EXPECT_FALSE(in.output("UP").has_value(2)) << "the old trend's dot stayed";

    live->change_last(holding);
    ASSERT_TRUE(in.last_period_changed());
    EXPECT_DOUBLE_EQ(in.output("UP")[2], 10);
    EXPECT_FALSE(in.output("DN").has_value(2)) << "the taken-back reversal's dot stayed";
    // The down trend goes on from the first stop with its factor still 0: a bar
    // without a new low keeps the stop at 10 exactly.
    live->append(Bar{date + 1.0 / 24, 9, 9.7, 8.7, 9, 0});
    ASSERT_TRUE(in.new_period());
    EXPECT_EQ(in.output("UP")[3], 10);
    EXPECT_FALSE(in.output("DN").has_value(3));
}

TEST(Ha, FirstCandlesAndTheirBounds) {
    // Bar 0 gives the first open (10 + 11) / 2; each close is the bar's four prices over 4.
    // Candle 2 opens at (10.5 + 11.5) / 2 = 11, below its bar's low 11.8, which is then its low.
    Engine engine;
    auto& in = run(engine, "HA", bars({{10, 12, 9, 11}, {11, 13, 10, 12}, {12, 12.5, 11.8, 12.2}}));
    struct Candle {
        double open, high, low, close;
    };
    const Candle expected[] = {{10.5, 13, 10, 11.5}, {11, 12.5, 11, 12.125}};
    for (const char* id : {"open", "high", "low", "close"}) {
        EXPECT_EQ(in.output(id).first_period(), 1) << id;
        EXPECT_FALSE(in.output(id).has_value(0)) << id;
    }
    for (int p = 1; p <= 2; ++p) {
        const Candle& c = expected[p - 1];
        EXPECT_DOUBLE_EQ(in.output("open")[p], c.open) << p;
        EXPECT_DOUBLE_EQ(in.output("high")[p], c.high) << p;
        EXPECT_DOUBLE_EQ(in.output("low")[p], c.low) << p;
        EXPECT_DOUBLE_EQ(in.output("close")[p], c.close) << p;
    }
}

TEST(Ha, CandlesTakeInTheirBarsRange) {
    Engine engine;
    auto data = sample_bars(1000, 9);
    auto& in = run(engine, "HA", data);
    for (int p = 1; p < data->size(); ++p) {
        const double open = in.output("open")[p], close = in.output("close")[p];
        EXPECT_GE(in.output("high")[p], std::max({open, close, data->high()[p]})) << p;
        EXPECT_LE(in.output("low")[p], std::min({open, close, data->low()[p]})) << p;
    }
}

TEST(Ha, DrawnAsACandleGroupInTheLabelColour) {
    Engine engine;
    auto& in = run(engine, "HA", bars({{10, 12, 9, 11}, {11, 13, 10, 12}}));
    EXPECT_EQ(in.name(), "HA(X)");
    EXPECT_TRUE(in.declaration().replaces_source());
    EXPECT_TRUE(in.declaration().parameters().empty());
    ASSERT_EQ(in.outputs().size(), 4u);
    ASSERT_EQ(in.candle_groups().size(), 1u);
    const CandleGroup& group = in.candle_groups()[0];
    EXPECT_EQ(group.name, "HA(X)");
    EXPECT_EQ(group.label, "HA");
    const OutputSeries* order[] = {group.open, group.high, group.low, group.close};
    const char* ids[] = {"open", "high", "low", "close"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(order[i], in.outputs()[static_cast<std::size_t>(i)].get()) << ids[i];
        EXPECT_EQ(order[i]->identifier(), ids[i]);
        EXPECT_EQ(order[i]->label(), ids[i]);
        EXPECT_EQ(order[i]->full_name(), std::string("HA(X).") + ids[i]);
        EXPECT_EQ(order[i]->color(), engine.label_color()) << ids[i];
    }
}

// Halfway between the lowest low and the highest high of bars a..b, computed here on its own.
double midpoint(const PriceData& data, int a, int b) {
    double lo = data.low()[a], hi = data.high()[a];
    for (int p = a + 1; p <= b; ++p) lo = std::min(lo, data.low()[p]), hi = std::max(hi, data.high()[p]);
    return (lo + hi) / 2;
}

// The period of the first value of a series, or -1.
int first_value(const Series& s) {
    for (int p = 0; p < s.size(); ++p)
        if (s.has_value(p)) return p;
    return -1;
}

TEST(Ich, DefaultLinesStartWhereTheirWindowsAndShiftsPutThem) {
    Engine engine;
    auto data = sample_bars(200, 4);
    const int n = data->size();
    auto& in = run(engine, "ICH", data);
    EXPECT_EQ(in.name(), "ICH(EUR/USD, 9, 26, 52)");
    struct Line {
        const char* id;
        int declared_first, extent, first_value, size;
    };
    // SA's window ends where TL's begins (25), SB's at 51; both are drawn 26 periods later.
    const Line lines[] = {
        {"SL", 8, 0, 8, n}, {"TL", 25, 0, 25, n}, {"CS", 0, -26, 0, n}, {"SA", 25, 26, 51, n + 26},
        {"SB", 51, 26, 77, n + 26},
    };
    for (const Line& l : lines) {
        const OutputSeries& s = in.output(l.id);
        EXPECT_EQ(s.first_period(), l.declared_first) << l.id;
        EXPECT_EQ(s.extent(), l.extent) << l.id;
        EXPECT_EQ(first_value(s), l.first_value) << l.id;
        EXPECT_EQ(s.size(), l.size) << l.id;
        EXPECT_EQ(s.full_name(), std::string("ICH(EUR/USD, 9, 26, 52).") + l.id);
        EXPECT_EQ(s.label(), l.id);
    }
    // The lagging line holds the close 26 periods on; its newest 26 periods stay empty.
    const OutputSeries& cs = in.output("CS");
    EXPECT_EQ(cs[0], data->close()[26]);
    EXPECT_EQ(cs[n - 27], data->close()[n - 1]);
    EXPECT_FALSE(cs.has_value(n - 26));
    // Midpoints of their windows; the spans reach 26 periods past the newest bar.
    EXPECT_DOUBLE_EQ(in.output("SL")[8], midpoint(*data, 0, 8));
    EXPECT_DOUBLE_EQ(in.output("TL")[25], midpoint(*data, 0, 25));
    EXPECT_DOUBLE_EQ(in.output("SA")[51], (midpoint(*data, 17, 25) + midpoint(*data, 0, 25)) / 2);
    EXPECT_DOUBLE_EQ(in.output("SB")[77], midpoint(*data, 0, 51));
    EXPECT_DOUBLE_EQ(in.output("SB")[n + 25], midpoint(*data, n - 52, n - 1));

    ASSERT_EQ(in.channel_groups().size(), 1u);
    const ChannelGroup& cloud = in.channel_groups()[0];
    EXPECT_EQ(cloud.name, "SA-SB");
    EXPECT_EQ(cloud.label, "SA-SB");
    EXPECT_EQ(cloud.fill, (Color{255, 0, 0}));
    EXPECT_EQ(cloud.opacity_percent, 20);
    EXPECT_EQ(first_value(*cloud.top), 77);
    EXPECT_EQ(first_value(*cloud.bottom), 77);
    for (int q = 77; q < n + 26; ++q) {
        EXPECT_EQ((*cloud.top)[q], in.output("SA")[q]) << q;
        EXPECT_EQ((*cloud.bottom)[q], in.output("SB")[q]) << q;
    }
}

TEST(Ich, OnePeriodLinesAreTheBarsMidpoint) {
    // With X = Y = Z = 1 every line is the bar's own (high + low) / 2, the spans one period later,
    // and the cloud has no width.
    Engine engine;
    auto data = bars({{5, 6, 4, 5}, {5, 9, 3, 8}, {8, 8, 7, 7.5}});
    auto& in = run(engine, "ICH", data, {{"X", 1}, {"Y", 1}, {"Z", 1}});
    const std::vector<double> mid{5, 6, 7.5};
    EXPECT_EQ(testing::values(in.output("SL")), mid);
    EXPECT_EQ(testing::values(in.output("TL")), mid);
    for (const char* span : {"SA", "SB"}) {
        EXPECT_FALSE(in.output(span).has_value(0)) << span;
        EXPECT_EQ(testing::values(in.output(span), 1), mid) << span;
    }
    EXPECT_EQ(in.output("CS").size(), 3);
    EXPECT_EQ(in.output("CS")[0], 8);
    EXPECT_EQ(in.output("CS")[1], 7.5);
    EXPECT_FALSE(in.output("CS").has_value(2));
    const ChannelGroup& cloud = in.channel_groups()[0];
    for (int q = 1; q <= 3; ++q) {
        EXPECT_EQ((*cloud.top)[q], (*cloud.bottom)[q]) << q;
        EXPECT_EQ(cloud.top->color_at(q), (Color{255, 0, 0})) << q;
    }
}

TEST(Ich, CloudColourSaysWhichSpanIsOnTop) {
    // X = Y = 1: span A is the bar's midpoint; Z = 2: span B the midpoint of two bars; both one period ahead.
    // Bar 1 rises above bar 0 (A 3 over B 2), bar 2 repeats bar 1 (A = B = 3), bar 3 falls back (A 1 under B 2).
    Engine engine;
    auto& in = run(engine, "ICH", bars({{1, 2, 0, 1}, {3, 4, 2, 3}, {3, 4, 2, 3}, {1, 2, 0, 1}}),
                   {{"X", 1}, {"Y", 1}, {"Z", 2}, {"clrSSA", Color{10, 20, 30}}, {"clrSSB", Color{40, 50, 60}}});
    const ChannelGroup& cloud = in.channel_groups()[0];
    EXPECT_EQ(cloud.fill, (Color{10, 20, 30}));
    EXPECT_FALSE(cloud.top->has_value(1)) << "the cloud starts where both spans have values";
    struct Case {
        int q;
        double a, b;
        Color color;
    };
    const Case cases[] = {
        {2, 3, 2, {40, 50, 60}},  // A above B: span B's colour
        {3, 3, 3, {10, 20, 30}},  // equal: span A's colour
        {4, 1, 2, {10, 20, 30}},  // A below B: span A's colour
    };
    for (const Case& c : cases) {
        EXPECT_EQ((*cloud.top)[c.q], c.a) << c.q;
        EXPECT_EQ((*cloud.bottom)[c.q], c.b) << c.q;
        EXPECT_EQ(cloud.top->color_at(c.q), c.color) << c.q;
    }
}

TEST(Ich, CloudOpacityIsTheRestOfTheTransparency) {
    const std::pair<int, int> cases[] = {{80, 20}, {100, 0}, {0, 100}, {35, 65}};
    for (auto [transparency, opacity] : cases) {
        Engine engine;
        auto& in = run(engine, "ICH", bars({{1, 2, 0, 1}}), {{"transp", transparency}});
        EXPECT_EQ(in.channel_groups()[0].opacity_percent, opacity) << transparency;
    }
}

TEST(Ich, ParametersInAnyOrder) {
    // Z shorter than X and Y: the spans' first values follow the longer windows.
    Engine engine;
    auto data = sample_bars(60, 2);
    auto& in = run(engine, "ICH", data, {{"X", 12}, {"Y", 5}, {"Z", 3}});
    EXPECT_EQ(in.name(), "ICH(EUR/USD, 12, 5, 3)");
    EXPECT_EQ(first_value(in.output("SA")), 11 + 5);
    EXPECT_EQ(first_value(in.output("SB")), 2 + 5);
    EXPECT_EQ(first_value(*in.channel_groups()[0].top), 11 + 5);
}

TEST(Overlays, InstanceNames) {
    Engine engine;
    auto data = bars({{1, 2, 0, 1}});
    EXPECT_EQ(engine.create("SAR", data).name(), "SAR(X,0.02,0.2)");
    EXPECT_EQ(engine.create("SAR", data, {{"Step", 0.015}, {"Max", 1.0}}).name(), "SAR(X,0.015,1)");
    EXPECT_EQ(engine.create("HA", data).name(), "HA(X)");
    EXPECT_EQ(engine.create("ICH", data).name(), "ICH(X, 9, 26, 52)");
    const auto& sar = engine.create("SAR", data);
    EXPECT_EQ(sar.output("UP").full_name(), "SAR(X,0.02,0.2).Up");
    EXPECT_EQ(sar.output("DN").full_name(), "SAR(X,0.02,0.2).Dn");
    EXPECT_EQ(sar.output("UP").draw_kind(), DrawKind::Dot);
    EXPECT_EQ(sar.output("UP").color(), (Color{255, 0, 0}));
    EXPECT_EQ(sar.output("DN").color(), (Color{0, 255, 0}));
}

TEST(Overlays, Declarations) {
    Engine engine;
    const Declaration& sar = *engine.find("SAR");
    testing::expect_identity(sar, SourceKind::Bar, Placement::OverPrices, "Trend");
    // Dots take a colour and a width, no line style.
    testing::expect_parameters(
        sar, DeclaredParameters{
                 {"Calculation", "Step", ParameterKind::Real, 0.02, 0.001, 1, {"param_Step_name"},
                  {"param_Step_description"}},
                 {"Calculation", "Max", ParameterKind::Real, 0.2, 0.001, 10, {"param_Max_name"},
                  {"param_Max_description"}},
             } + named_style({"clrUp", "widthUP", ""}, Color{255, 0, 0}, "param_UP_line_name", "param_UP_line_desc") +
                 named_style({"clrDown", "widthDOWN", ""}, Color{0, 255, 0}, "param_DOWN_line_name",
                             "param_DOWN_line_desc"));

    const Declaration& ha = *engine.find("HA");
    testing::expect_identity(ha, SourceKind::Bar, Placement::OverPrices, "Trend");
    EXPECT_TRUE(ha.replaces_source());
    EXPECT_FALSE(sar.replaces_source());
    testing::expect_parameters(ha, {});

    const Declaration& ich = *engine.find("ICH");
    testing::expect_identity(ich, SourceKind::Bar, Placement::OverPrices, "Trend");
    EXPECT_FALSE(ich.replaces_source());
    testing::expect_parameters(
        ich,
        DeclaredParameters{
            {"Calculation", "X", ParameterKind::Integer, 9, 1, 10000, {"param_X_name"}, {"param_X_description"}},
            {"Calculation", "Y", ParameterKind::Integer, 26, 1, 10000, {"param_Y_name"}, {"param_Y_description"}},
            {"Calculation", "Z", ParameterKind::Integer, 52, 1, 10000, {"param_Z_name"}, {"param_Z_description"}},
        } + named_style({"clrTS", "widthSL", "styleSL"}, Color{255, 255, 0}, "param_TS_line_name", "param_TS_line_desc") +
            named_style({"clrKS", "widthTL", "styleTL"}, Color{0, 255, 255}, "param_KS_line_name", "param_KS_line_desc") +
            named_style({"clrCS", "widthCS", "styleCS"}, Color{0, 255, 0}, "param_CS_line_name", "param_CS_line_desc") +
            named_style({"clrSSA", "widthSSA", "styleSSA"}, Color{255, 0, 0}, "param_SSA_line_name",
                        "param_SSA_line_desc") +
            named_style({"clrSSB", "widthSSB", "styleSSB"}, Color{0, 0, 255}, "param_SSB_line_name",
                        "param_SSB_line_desc") +
            DeclaredParameters{{"Style", "transp", ParameterKind::Integer, 80, 0, 100, {"param_transp_name"},
                                {"param_transp_description"}}});
}

TEST(Overlays, NeedABarSource) {
    Engine engine;
    for (const char* id : {"SAR", "HA", "ICH"}) EXPECT_THROW(engine.create(id, testing::ticks({1, 2, 3})), Stop) << id;
}

}  // namespace
}  // namespace barwise
