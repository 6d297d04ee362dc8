// AO, AC, ALLIGATOR and GATOR against hand-computed values and colours over
// bars whose median price is given, their first periods, extents and names.
#include <gtest/gtest.h>

#include <cmath>

#include "host/sample.h"
#include "tests/support.h"

namespace barwise {
namespace {

using testing::bars;
using testing::DeclaredParameters;
using testing::named_style;
using testing::run;

// Bars whose median price is the given value: open = high = low = close.
std::shared_ptr<PriceData> median_bars(const std::vector<double>& median) {
    // High and low are both m, so their midpoint is m without rounding and a test can reason from
    // the given median alone.
    std::vector<std::vector<double>> rows;
    for (double m : median) rows.push_back({m, m, m, m, 1});
    return bars(rows);
}

// These are also the default series colours: AO, AC, the lips and UP are green, the teeth and DOWN
// red. So DOWN is expected to begin in red although it has not fallen.
constexpr Color kGreen{0, 255, 0};
constexpr Color kRed{255, 0, 0};
constexpr Color G = kGreen;  // rose, or the series colour
constexpr Color R = kRed;    // fell

// Checks one line from its first period on: nothing just before it, values within 1e-12 because
// thirds and sixths are not exact in binary, colours exactly. `first` must be at least 1, since
// period first - 1 is asked for. The callers' lists run to the newest bar: AO over 14 bars from
// period 3 has 11 entries.
void expect_values_and_colors(const OutputSeries& s, int first, const std::vector<double>& values,
                              const std::vector<Color>& colors, const std::string& what) {
    EXPECT_EQ(s.first_period(), first) << what;
    EXPECT_FALSE(s.has_value(first - 1)) << what;
    // The loop indexes both lists by i, so unequal lengths must stop here. The assertion returns
    // from this helper only; the calling test goes on.
    ASSERT_EQ(values.size(), colors.size()) << what;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const int p = first + static_cast<int>(i);
        EXPECT_NEAR(s[p], values[i], 1e-12) << what << " at " << p;
        EXPECT_EQ(s.color_at(p), colors[i]) << what << " at " << p;
    }
}

// Median 4, 4, 4, 4, 3, 2, 1, 0, 0, 0, 0, 2, 4, 5. With FM = 2 and SM = 3 the
// fast average from period 1 is 4, 4, 4, 3.5, 2.5, 1.5, 0.5, 0, 0, 0, 1, 3, 4.5
// and the slow one from period 2 is 4, 4, 11/3, 3, 2, 1, 1/3, 0, 0, 2/3, 2, 11/3.
const std::vector<double> kMedian = {4, 4, 4, 4, 3, 2, 1, 0, 0, 0, 0, 2, 4, 5};

TEST(Ao, HandComputedValuesAndColours) {
    // From period SM = 3, fast less slow. The first bar shows the series colour;
    // the ties at 6 and 7 keep the fall before them, the tie at 10 the rise;
    // -1/3 after -1/2 rises below zero, 5/6 after 1 falls above it.
    Engine engine;
    // Period 4 gives 3.5 - 11/3 = -1/6 and period 13 gives 4.5 - 11/3 = 5/6. The slow average
    // already has a value at period 2, yet the line must start at SM, one period later.
    const auto& in = run(engine, "AO", median_bars(kMedian), {{"FM", 2}, {"SM", 3}});
    expect_values_and_colors(in.main(), 3, {0, -1.0 / 6, -0.5, -0.5, -0.5, -1.0 / 3, 0, 0, 1.0 / 3, 1, 5.0 / 6},
                             {G, R, R, R, R, G, G, G, G, G, R}, "AO");
}

TEST(Ac, HandComputedValuesAndColours) {
    // AO less its average over M = 2 is half the step of AO, from period 3 + 2 - 1 = 4.
    Engine engine;
    // The average of two is (AO[p] + AO[p-1]) / 2, which leaves (AO[p] - AO[p-1]) / 2: period 4 is
    // (-1/6 - 0) / 2 = -1/12, period 12 is (1 - 1/3) / 2 = 1/3.
    const auto& in = run(engine, "AC", median_bars(kMedian), {{"FM", 2}, {"SM", 3}, {"M", 2}});
    // The colour compares AC with its own previous bar: at 6 it rises from -1/6 to 0 and is green
    // while AO stands still in red, and at 10 it falls from 1/6 to 0 and is red.
    expect_values_and_colors(in.main(), 4,
                             {-1.0 / 12, -1.0 / 6, 0, 0, 1.0 / 12, 1.0 / 6, 0, 1.0 / 6, 1.0 / 3, -1.0 / 12},
                             {G, R, G, G, G, G, R, G, G, R}, "AC");
}

TEST(AoAndAc, DefaultsBeginAt35And39AndColourFromTheNextBar) {
    struct Case {
        const char* id;
        const char* name;
        int first;
    };
    // AC needs five values of AO before its first one, hence 35 + 5 - 1 = 39.
    for (const Case& c : {Case{"AO", "AO(EUR/USD, 5, 35)", 35}, Case{"AC", "AC(EUR/USD, 5, 35, 5)", 39}}) {
        Engine engine;
        const auto& in = run(engine, c.id, sample_bars(200));
        EXPECT_EQ(in.name(), c.name);
        const auto& out = in.main();
        EXPECT_EQ(out.full_name(), std::string(c.name) + "." + c.id);
        EXPECT_EQ(out.draw_kind(), DrawKind::Histogram);
        EXPECT_EQ(out.first_period(), c.first) << c.id;
        EXPECT_FALSE(out.has_value(c.first - 1)) << c.id;
        EXPECT_EQ(out.color_at(c.first), kGreen) << c.id;
        // The count is asserted because the next line indexes the list.
        ASSERT_EQ(out.levels().size(), 1u);
        EXPECT_EQ(out.levels()[0].value, 0);
        // Starts one bar late because each expectation needs out[p - 1]. A tie expects the colour
        // at p - 1, which the round before has checked; ASSERT stops at the first mismatch, so a
        // wrong colour is not carried on as the expected one.
        for (int p = c.first + 1; p < out.size(); ++p) {
            const Color expected = out[p] > out[p - 1] ? kGreen : out[p] < out[p - 1] ? kRed : out.color_at(p - 1);
            ASSERT_EQ(out.color_at(p), expected) << c.id << " at " << p;
        }
    }
}

TEST(AoAndAc, TheFastPeriodsMustBeFewerThanTheSlow) {
    for (const char* id : {"AO", "AC"}) {
        Engine engine;
        // Equal periods are the nearest case to be refused, so 8 and 8 show that the comparison is
        // strict.
        auto& in = engine.create(id, sample_bars(50), {{"FM", 8}, {"SM", 8}});
        EXPECT_TRUE(in.stopped()) << id;
        // The expected text comes from AO's declaration for AC as well: both modules must give the
        // same message.
        EXPECT_EQ(in.stop_message(), engine.find("AO")->text("assert_FMLessSM")) << id;
    }
}

TEST(Alligator, HandComputedShiftedAverages) {
    // Simple averages of the median 1, 3, 5, 7: jaw of 2 (2, 4, 6 from period 1)
    // one period later, teeth of 1 in place, lips of 3 (3, 5 from period 2) two
    // periods later. Each line reaches its shift past the newest bar.
    Engine engine;
    // The lips are (1 + 3 + 5) / 3 = 3 at period 2 and (3 + 5 + 7) / 3 = 5 at period 3, moved to 4
    // and 5. The newest bar is period 3, so this whole line lies past the bars.
    const auto& in = run(engine, "ALLIGATOR", median_bars({1, 3, 5, 7}),
                         {{"JawN", 2}, {"JawS", 1}, {"TeethN", 1}, {"TeethS", 0}, {"LipsN", 3}, {"LipsS", 2},
                          {"MTH", std::string("MVA")}});
    EXPECT_EQ(in.name(), "ALLIGATOR(X, 2(1),1(0),3(2), MVA)");
    ASSERT_EQ(in.outputs().size(), 3u);
    struct Line {
        const char* id;
        int first, extent;
        std::vector<double> expected;
    };
    // The first period is length - 1 + shift (jaw 1 + 1, teeth 0 + 0, lips 2 + 2), and the extent
    // is the shift itself.
    const std::vector<Line> lines = {{"Jaw", 2, 1, {2, 4, 6}}, {"Teeth", 0, 0, {1, 3, 5, 7}}, {"Lips", 4, 2, {3, 5}}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& out = *in.outputs()[i];
        const Line& l = lines[i];
        EXPECT_EQ(out.identifier(), l.id);
        EXPECT_EQ(out.full_name(), in.name() + "." + l.id);
        EXPECT_EQ(out.first_period(), l.first) << l.id;
        EXPECT_EQ(out.extent(), l.extent) << l.id;
        // The size counts bars and reach together, so the last valid period of the lips is 3 + 2 =
        // 5.
        EXPECT_EQ(out.size(), 4 + l.extent) << l.id;
        // Compared without tolerance, since these averages come out as whole numbers, which
        // doubles hold exactly. A missing last value would show as a shorter list.
        EXPECT_EQ(testing::values(out, l.first), l.expected) << l.id;
    }
}

TEST(Alligator, DefaultsFirstPeriodsAndReachPastTheNewestBar) {
    // With the smoothed average (first period N - 1): 12 + 8, 7 + 5, 4 + 3.
    const int n = 100;
    Engine engine;
    const auto& in = run(engine, "ALLIGATOR", sample_bars(n));
    EXPECT_EQ(in.name(), "ALLIGATOR(EUR/USD, 13(8),8(5),5(3), SMMA)");
    struct Line {
        int first, extent;
        Color color;
    };
    // The order is jaw, teeth, lips, as outputs() gives them; the GATOR tests index the lines by
    // the same order.
    const Line lines[] = {{20, 8, Color{0, 0, 255}}, {12, 5, kRed}, {7, 3, kGreen}};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& out = *in.outputs()[i];
        EXPECT_EQ(out.first_period(), lines[i].first) << i;
        EXPECT_FALSE(out.has_value(lines[i].first - 1)) << i;
        EXPECT_EQ(out.extent(), lines[i].extent) << i;
        // A shift must not drop the newest values: the jaw's period 99 + 8 = 107 holds the average
        // at bar 99.
        EXPECT_TRUE(out.has_value(n - 1 + lines[i].extent)) << i;
        EXPECT_EQ(out.size(), n + lines[i].extent) << i;
        EXPECT_EQ(out.color(), lines[i].color) << i;
    }
    // The jaw at t is the smoothed average of the median at t - 8.
    Engine plain;
    // The same average is computed apart, in a second engine and over the median price, so the
    // shift is the only difference allowed.
    auto& average = plain.create("SMMA", sample_bars(n), {{"N", 13}}, CreateOptions{false, PriceComponent::Median});
    ASSERT_TRUE(average.recalculate());
    // t = 20 reads the average's first value at 12, and t = 107 reads its newest at 99. Equality
    // is exact, so the jaw must hold the very same doubles.
    for (int t = 20; t < n + 8; ++t) ASSERT_EQ(in.outputs()[0]->value(t), average.main()[t - 8]) << t;
}

TEST(Alligator, WithoutShiftsTheLinesAreTheAverages) {
    Engine engine;
    // Zero is a permitted shift and must not widen a line: 60 bars give 60 periods. The lengths
    // keep their defaults, hence a jaw from 13 - 1 = 12.
    const auto& in = run(engine, "ALLIGATOR", sample_bars(60), {{"JawS", 0}, {"TeethS", 0}, {"LipsS", 0}});
    for (const auto& out : in.outputs()) {
        EXPECT_EQ(out->extent(), 0) << out->identifier();
        EXPECT_EQ(out->size(), 60) << out->identifier();
    }
    EXPECT_EQ(in.outputs()[0]->first_period(), 12);
    const auto& gator = run(engine, "GATOR", sample_bars(60), {{"JawS", 0}, {"TeethS", 0}, {"LipsS", 0}});
    for (const auto& out : gator.outputs()) EXPECT_EQ(out->extent(), 0) << out->identifier();
}

TEST(AlligatorAndGator, AnAverageThatIsNotInstalledIsRefusedWithTheMethodInTheMessage) {
    struct Case {
        const char* id;
        const char* first_key;
        const char* second_key;
    };
    for (const Case& c : {Case{"ALLIGATOR", "assert_MTHNotNull1", "assert_MTHNotNull2"},
                          Case{"GATOR", "assert_MTHInstalled1", "assert_MTHInstalled2"}}) {
        Engine engine;
        // VIDYA92 is one of the alternatives that MTH declares, so the choice itself is valid; the
        // refusal is about the average not being installed.
        auto& in = engine.create(c.id, sample_bars(50), {{"MTH", std::string("VIDYA92")}});
        EXPECT_TRUE(in.stopped()) << c.id;
        const Declaration& d = *engine.find(c.id);
        // The message is two texts with the method between them. The modules keep them under
        // different keys, so each pair is looked up in the module's own declaration.
        EXPECT_EQ(in.stop_message(), d.text(c.first_key) + "VIDYA92" + d.text(c.second_key)) << c.id;
    }
}

TEST(Alligator, EveryOfferedInstalledMethodRuns) {
    // These are the stored values of the MTH alternatives, less VIDYA92, which the test above
    // expects to be refused.
    for (const char* method : {"MVA", "EMA", "LWMA", "REGRESSION", "SMMA", "VIDYA", "WMA"}) {
        Engine engine;
        const auto& in = run(engine, "ALLIGATOR", sample_bars(80), {{"MTH", std::string(method)}});
        // The lips have the default shift of 3, so a value at period 82 means that the nested
        // average ran up to the newest bar, 79.
        EXPECT_TRUE(in.outputs()[2]->has_value(79 + 3)) << method;
    }
}

TEST(Gator, HandComputedDistancesAndColours) {
    // Median 0, 0, 0, 0, 4, 8, 8, 8, 8, simple averages, no shifts: jaw of 4 from
    // period 3 (0, 1, 3, 5, 7, 8), teeth of 2 from 1 (0, 0, 0, 2, 6, 8, 8, 8),
    // lips of 1 (the median). UP = |jaw - teeth| from 3; DOWN = -|teeth - lips| from 1.
    // A tie right after the first bar keeps the series colour; DOWN at -2 after 0
    // grew downward.
    Engine engine;
    // At period 5 the jaw is (0 + 0 + 4 + 8) / 4 = 3, the teeth (4 + 8) / 2 = 6 and the lips 8, so
    // UP is |3 - 6| = 3 and DOWN is -|6 - 8| = -2.
    const auto& in = run(engine, "GATOR", median_bars({0, 0, 0, 0, 4, 8, 8, 8, 8}),
                         {{"JawN", 4}, {"JawS", 0}, {"TeethN", 2}, {"TeethS", 0}, {"LipsN", 1}, {"LipsS", 0},
                          {"MTH", std::string("MVA")}});
    // GATOR puts no space before the method, where ALLIGATOR does; the two names must not be
    // unified by accident.
    EXPECT_EQ(in.name(), "GATOR(X, 4(0),2(0),1(0),MVA)");
    ASSERT_EQ(in.outputs().size(), 2u);
    expect_values_and_colors(in.output("UP"), 3, {0, 1, 3, 3, 1, 0}, {G, G, G, G, R, R}, "UP");
    // Colour goes by the size of a bar, not by its signed value: from 0 to -2 at period 4 is
    // growth and green though the number fell, and from -2 to 0 at period 6 is shrinking and red.
    expect_values_and_colors(in.output("DOWN"), 1, {0, 0, 0, -2, -2, 0, 0, 0}, {R, R, R, G, G, R, R, R}, "DOWN");
    // Where teeth and lips meet the value is 0, not -0 (printed "-0").
    EXPECT_FALSE(std::signbit(in.output("DOWN")[1]));
}

TEST(Gator, DefaultsReadTheAlligatorsShiftedLines) {
    const int n = 100;
    Engine engine;
    const auto& gator = run(engine, "GATOR", sample_bars(n));
    EXPECT_EQ(gator.name(), "GATOR(EUR/USD, 13(8),8(5),5(3),SMMA)");
    const auto& up = gator.output("UP");
    const auto& down = gator.output("DOWN");
    EXPECT_EQ(up.full_name(), gator.name() + ".UP");
    EXPECT_EQ(up.label(), "UP");
    // The output is looked up as DOWN but shown as DN, in the full name and the label alike.
    EXPECT_EQ(down.full_name(), gator.name() + ".DN");
    EXPECT_EQ(down.label(), "DN");
    // A histogram exists where both of its lines do, from the later start to the shorter reach. UP
    // has max(20, 12) = 20 and min(8, 5) = 5, DOWN has max(12, 7) = 12 and min(5, 3) = 3.
    EXPECT_EQ(up.first_period(), 20);
    EXPECT_EQ(up.extent(), 5);
    EXPECT_EQ(down.first_period(), 12);
    EXPECT_EQ(down.extent(), 3);
    EXPECT_EQ(up.draw_kind(), DrawKind::Histogram);
    EXPECT_EQ(up.color(), kGreen);
    EXPECT_EQ(down.color(), kRed);

    // A separate ALLIGATOR with the same defaults gives the reference lines. It runs in the same
    // engine, and the outputs of the first instance must stay valid through this second run.
    const auto& alligator = run(engine, "ALLIGATOR", sample_bars(n));
    const auto &jaw = *alligator.outputs()[0], &teeth = *alligator.outputs()[1], &lips = *alligator.outputs()[2];
    EXPECT_EQ(up.size(), n + 5);
    EXPECT_EQ(down.size(), n + 3);
    // The loop goes on to period 104, past the newest bar at 99, so the last five distances are
    // checked as well.
    for (int p = 20; p < n + 5; ++p) ASSERT_EQ(up[p], std::abs(jaw[p] - teeth[p])) << p;
    // Where teeth and lips meet, the right side is -0 and the stored value 0; they compare equal,
    // so the rule on the sign does not disturb this check.
    for (int p = 12; p < n + 3; ++p) ASSERT_EQ(down[p], -std::abs(teeth[p] - lips[p])) << p;
}

TEST(Gator, TheLineDisplayTakesTheWidthsAndStyles) {
    // The values differ between Grow and Fall and from the plain width 1 and solid style, so a
    // setting that is swapped, or taken by the histogram, shows up.
    const std::map<std::string, ParamValue> styles = {
        {"GrowWidth", 3}, {"GrowStyle", static_cast<int>(LineStyle::Dash)},
        {"FallWidth", 2}, {"FallStyle", static_cast<int>(LineStyle::Dot)}};
    // Copies the shared map on each call, so the display of one case does not reach the next.
    auto with_display = [&](std::string display) {
        auto params = styles;
        params["Display"] = std::move(display);
        return params;
    };
    Engine engine;
    const auto& histogram = run(engine, "GATOR", sample_bars(60), with_display("H"));
    // A histogram leaves the line settings unused: UP stays at width 1 despite GrowWidth 3, and
    // DOWN stays solid despite FallStyle Dot.
    EXPECT_EQ(histogram.output("UP").width(), 1);
    EXPECT_EQ(histogram.output("DOWN").line_style(), LineStyle::Solid);
    // Any display but "H" is drawn as lines, a stored value it does not list too.
    auto unlisted = testing::engine_with_unlisted_choice("GATOR", "Display", "X");
    for (const char* display : {"L", "X"}) {
        // L is a listed choice and runs on the plain engine; X needs the engine prepared to hold a
        // value outside the list.
        Engine& e = std::string(display) == "L" ? engine : *unlisted;
        const auto& lines = run(e, "GATOR", sample_bars(60), with_display(display));
        const auto &up = lines.output("UP"), &down = lines.output("DOWN");
        EXPECT_EQ(up.draw_kind(), DrawKind::Line) << display;
        EXPECT_EQ(down.draw_kind(), DrawKind::Line) << display;
        // In this display the Grow settings belong to UP and the Fall settings to DOWN as whole
        // lines, whichever way a line moves.
        EXPECT_EQ(up.width(), 3) << display;
        EXPECT_EQ(up.line_style(), LineStyle::Dash) << display;
        EXPECT_EQ(down.width(), 2) << display;
        EXPECT_EQ(down.line_style(), LineStyle::Dot) << display;
    }
}

TEST(Gator, WithoutTheAlligatorModuleItIsRefused) {
    // GATOR takes its lines from ALLIGATOR, so it must stop at creation when that module is
    // absent, with a text from its own declaration.
    auto engine = testing::engine_without("ALLIGATOR");
    auto& in = engine->create("GATOR", sample_bars(50));
    EXPECT_TRUE(in.stopped());
    EXPECT_EQ(in.stop_message(), engine->find("GATOR")->text("assert_ALLIGATORInstalled"));
}

TEST(AoAndAc, Declarations) {
    Engine engine;
    // The ranges alone would allow FM = SM or a greater FM; the check on creation, tested above,
    // is what refuses them.
    const DeclaredParameters periods{
        {"Calculation", "FM", ParameterKind::Integer, 5, 2, 10000, {"param_FM_name"}, {"param_FM_description"}},
        {"Calculation", "SM", ParameterKind::Integer, 35, 2, 10000, {"param_SM_name"}, {"param_SM_description"}},
    };
    const DeclaredParameters colors =
        named_style({"GO_color", "", ""}, kGreen, "param_GO_name", "param_GO_desc") +
        named_style({"RO_color", "", ""}, kRed, "param_RO_name", "param_RO_desc");
    for (const char* id : {"AO", "AC"})
        testing::expect_identity(*engine.find(id), SourceKind::Bar, Placement::OwnPane, "Bill Williams");
    testing::expect_parameters(*engine.find("AO"), periods + colors);
    // AC has one more parameter than AO, listed after the periods and ahead of the colours.
    testing::expect_parameters(
        *engine.find("AC"),
        periods +
            DeclaredParameters{{"Calculation", "M", ParameterKind::Integer, 5, 2, 10000, {"param_M_name"},
                                {"param_M_description"}}} +
            colors);
}

TEST(AlligatorAndGator, Declarations) {
    Engine engine;
    // Both modules share these seven parameters. A length of 1 makes the average the price itself
    // and a shift of 0 leaves a line in place; the hand-computed tests use both limits. The MTH
    // value, not its label key, selects the average, and the two can differ: the LSMA label stores
    // REGRESSION, the Wilders label WMA.
    const DeclaredParameters calculation{
        {"Calculation", "JawN", ParameterKind::Integer, 13, 1, 300, {"param_JawN_name"}, {"param_JawN_description"}},
        {"Calculation", "JawS", ParameterKind::Integer, 8, 0, 300, {"param_JawS_name"}, {"param_JawS_description"}},
        {"Calculation", "TeethN", ParameterKind::Integer, 8, 1, 300, {"param_TeethN_name"}, {"param_TeethN_description"}},
        {"Calculation", "TeethS", ParameterKind::Integer, 5, 0, 300, {"param_TeethS_name"}, {"param_TeethS_description"}},
        {"Calculation", "LipsN", ParameterKind::Integer, 5, 1, 300, {"param_LipsN_name"}, {"param_LipsN_description"}},
        {"Calculation", "LipsS", ParameterKind::Integer, 3, 0, 300, {"param_LipsS_name"}, {"param_LipsS_description"}},
        {"Calculation", "MTH", ParameterKind::Choice, std::string("SMMA"), {}, {}, {"param_MTH_name"},
        {"param_MTH_description"}, ParameterFlag::None,
        {{{"string_alternative_MTH_MVA"}, "MVA"},
         {{"string_alternative_MTH_EMA"}, "EMA"},
         {{"string_alternative_MTH_LWMA"}, "LWMA"},
         {{"string_alternative_MTH_LSMA"}, "REGRESSION"},
         {{"string_alternative_MTH_SMMA"}, "SMMA"},
         {{"string_alternative_MTH_Vidya1995"}, "VIDYA"},
         {{"string_alternative_MTH_Vidya1992"}, "VIDYA92"},
         {{"string_alternative_MTH_Wilders"}, "WMA"}}}};

    const Declaration& alligator = *engine.find("ALLIGATOR");
    testing::expect_identity(alligator, SourceKind::Bar, Placement::OverPrices, "Bill Williams");
    testing::expect_parameters(
        alligator,
        calculation +
            named_style({"JawC", "JawW", "JawSt"}, Color{0, 0, 255}, "param_Jaw_line_name", "param_Jaw_line_desc") +
            named_style({"TeethC", "TeethW", "TeethSt"}, kRed, "param_Teeth_line_name", "param_Teeth_line_desc") +
            named_style({"LipsC", "LipsW", "LipsSt"}, kGreen, "param_Lips_line_name", "param_Lips_line_desc"));

    const Declaration& gator = *engine.find("GATOR");
    testing::expect_identity(gator, SourceKind::Bar, Placement::OwnPane, "Bill Williams");
    // Colours and line settings are separate entries here, because the histogram uses the colours
    // while widths and styles count only in the line display.
    testing::expect_parameters(
        gator,
        calculation +
            DeclaredParameters{{"Style", "Display", ParameterKind::Choice, std::string("H"), {}, {},
                                {"param_Display_name"}, {"param_Display_description"}, ParameterFlag::None,
                                {{{"string_alternative_Display_Line"}, "L"},
                                 {{"string_alternative_Display_Histogram"}, "H"}}}} +
            named_style({"GrowColor", "", ""}, kGreen, "param_Grow_name", "param_Grow_desc") +
            named_style({"", "GrowWidth", "GrowStyle"}, Color{}, "param_Grow_line_name", "param_Grow_line_desc") +
            named_style({"FallColor", "", ""}, kRed, "param_Fall_name", "param_Fall_desc") +
            named_style({"", "FallWidth", "FallStyle"}, Color{}, "param_Fall_line_name", "param_Fall_line_desc"));
}

TEST(AlligatorAndGator, FirstPeriodsComeFromTheNestedAverages) {
    // Over the median from period 0, with the default lengths 13, 8, 5 and shifts 8, 5, 3:
    // an exponential average of N shows from 1.5 N rounded down, Wilder's from 2 N - 2.
    // GATOR's histograms start at the later of their two lines.
    struct Case {
        const char* method;
        int jaw, teeth, lips;
    };
    // Each sum is the average's own first period plus the shift. For the jaw, EMA gives 13 x 1.5 =
    // 19.5, cut to 19, plus 8 = 27; WMA gives 2 x 13 - 2 = 24, plus 8 = 32.
    const Case cases[] = {
        {"EMA", 19 + 8, 12 + 5, 7 + 3},
        {"WMA", 24 + 8, 14 + 5, 8 + 3},
        {"MVA", 12 + 8, 7 + 5, 4 + 3},
    };
    for (const Case& c : cases) {
        Engine engine;
        // Only the method is changed, so a different first period can come from nothing but the
        // nested average.
        const std::map<std::string, ParamValue> params{{"MTH", std::string(c.method)}};
        const auto& alligator = run(engine, "ALLIGATOR", sample_bars(100), params);
        const int firsts[] = {c.jaw, c.teeth, c.lips};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& line = *alligator.outputs()[i];
            EXPECT_EQ(line.first_period(), firsts[i]) << c.method << " " << line.identifier();
            EXPECT_FALSE(line.has_value(firsts[i] - 1)) << c.method << " " << line.identifier();
            EXPECT_TRUE(line.has_value(firsts[i])) << c.method << " " << line.identifier();
        }
        const auto& gator = run(engine, "GATOR", sample_bars(100), params);
        // With EMA, UP starts at max(27, 17) = 27 and DOWN at max(17, 10) = 17.
        EXPECT_EQ(gator.output("UP").first_period(), std::max(c.jaw, c.teeth)) << c.method;
        EXPECT_EQ(gator.output("DOWN").first_period(), std::max(c.teeth, c.lips)) << c.method;
        EXPECT_TRUE(gator.output("UP").has_value(std::max(c.jaw, c.teeth))) << c.method;
        EXPECT_FALSE(gator.output("DOWN").has_value(std::max(c.teeth, c.lips) - 1)) << c.method;
    }
}

}  // namespace
}  // namespace barwise
