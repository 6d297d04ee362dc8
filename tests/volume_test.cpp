// AD, CHO, CMF and OBV against hand-computed values over a few bars, their
// volume checks, names, displays and colours.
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
using testing::single_style;
using testing::values;

// {open, high, low, close, volume}. Per bar, classic ((C - L) - (H - C)) / (H - L) x V
// and open-to-close (C - O) / (H - L) x V:
//   bar 0: (3 - 1) / 4 x 100 = 50,       (3 - 2) / 4 x 100 = 25
//   bar 1: high = low, contributes 0 in every method
//   bar 2: (0 - 4) / 4 x 200 = -200,     (1 - 3) / 4 x 200 = -100
//   bar 3: (1.5 - 0.5) / 2 x 40 = 20,    (2.5 - 2) / 2 x 40 = 10
const std::vector<std::vector<double>> kBars = {
    {2, 4, 0, 3, 100},
    {2, 2, 2, 2, 500},
    {3, 5, 1, 1, 200},
    {2, 3, 1, 2.5, 40},
};

// One A/D method code with the value it must give at each bar of kBars, starting at period 0.
struct AdCase {
    const char* method;
    std::vector<double> expected;
};

// CS shows each bar's own amount, while CI and TS add the amounts up. CI is the running sum of the
// CS column: 50, 50 + 0, 50 - 200 = -150, -150 + 20 = -130. TS sums the open-to-close amounts: 25,
// 25, 25 - 100 = -75, -75 + 10 = -65.
TEST(Ad, HandComputedInEveryMethod) {
    // The running sums start at the first bar's own value and stay put over the flat bar.
    const std::vector<AdCase> cases = {
        {"CS", {50, 0, -200, 20}},
        {"CI", {50, 50, -150, -130}},
        {"TS", {25, 25, -75, -65}},
    };
    for (const auto& c : cases) {
        Engine engine;
        const auto& ad = run(engine, "AD", bars(kBars), {{"Method", std::string(c.method)}}).main();
        EXPECT_EQ(ad.first_period(), 0) << c.method;
        // Exact comparison works because the prices in kBars are binary fractions and the ranges
        // divided by are 2 and 4, so nothing is rounded.
        EXPECT_EQ(values(ad), c.expected) << c.method;
    }
}

// The first bar gives (0.5 - 1.5) / 2 = -0.5 in the classic methods and (1.5 - 2) / 2 = -0.25 in
// TS. Either one times a volume of 0 is -0.0 in floating point, and adding two negative zeros
// keeps the sign, so a running sum seeded with such a value would carry it on.
TEST(Ad, BarsWithoutVolumeContributeZeroNotNegativeZero) {
    // Both bars close below the middle of their range and trade nothing: in every
    // method the value is 0, and a negative zero would be shown as "-0".
    const std::vector<std::vector<double>> rows{{2, 3, 1, 1.5, 0}, {2, 3, 1, 1.2, 0}, {2, 3, 1, 2.5, 10}};
    for (const char* method : {"CS", "CI", "TS"}) {
        Engine engine;
        const auto& ad = run(engine, "AD", bars(rows), {{"Method", std::string(method)}}).main();
        // Bar 2 trades a volume of 10 and moves away from 0, so it is left out of the check.
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(ad[p], 0) << method << " at " << p;
            // The comparison above cannot tell the two zeros apart, since -0.0 == 0 holds. Only
            // the sign bit shows the difference.
            EXPECT_FALSE(std::signbit(ad[p])) << method << " at " << p;
        }
    }
}

// The expected values pin the fallback to the CI sum: CS would show -200 at bar 2, and TS would
// start at 25. The name still carries the stored code XX, not the method that is really used.
TEST(Ad, AStoredMethodItDoesNotKnowAccumulatesAsTheClassicSum) {
    auto engine = testing::engine_with_unlisted_choice("AD", "Method", "XX");
    const auto& in = run(*engine, "AD", bars(kBars), {{"Method", std::string("XX")}});
    EXPECT_EQ(in.name(), "AD(X,XX)");
    EXPECT_EQ(values(in.main()), (std::vector<double>{50, 50, -150, -130}));
}

// Only the width is passed, so the CI in the name, the colour and the rest of the line come from
// the defaults.
TEST(Ad, NameAndLine) {
    Engine engine;
    const auto& in = run(engine, "AD", bars(kBars), {{"widthAD", 3}});
    EXPECT_EQ(in.name(), "AD(X,CI)");
    const auto& ad = in.main();
    EXPECT_EQ(ad.identifier(), "AD");
    EXPECT_EQ(ad.full_name(), "AD(X,CI)");
    EXPECT_EQ(ad.draw_kind(), DrawKind::Line);
    EXPECT_EQ(ad.color(), (Color{255, 83, 83}));
    EXPECT_EQ(ad.width(), 3);
    EXPECT_EQ(ad.precision(), 2);
    // This has to be an ASSERT: with no level, the next line would index an empty list.
    ASSERT_EQ(ad.levels().size(), 1u);
    EXPECT_EQ(ad.levels()[0].value, 0);
    EXPECT_FALSE(ad.has_period_colors());
}

// AD looks its message up under a different key from the other three, so each case carries its own
// key.
TEST(Volume, ABarSourceWithoutVolumeIsRefusedWithEachIndicatorsMessage) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"AD", "assert_supportsVolume"},
        {"CHO", "assert_hasVolume"},
        {"CMF", "assert_hasVolume"},
        {"OBV", "assert_hasVolume"},
    };
    // The refusal depends on what the source declares, not on the numbers in its bars: the AD test
    // with zero volumes above runs normally on a source that has volume.
    auto without_volume = PriceData::bars(SourceInfo{}, false);
    // The size is read before the append, so the dates are 45000, 45000 + 1/24 and so on: one bar
    // an hour, in rising order.
    for (const auto& r : kBars)
        without_volume->append(Bar{45000 + without_volume->size() / 24.0, r[0], r[1], r[2], r[3], 0});
    for (const auto& [id, key] : cases) {
        Engine engine;
        // A refused indicator is still returned as an instance, marked as stopped and carrying its
        // message, so the test can inspect it without catching anything.
        auto& in = engine.create(id, without_volume);
        EXPECT_TRUE(in.stopped()) << id;
        // The text is looked up by key in the indicator's own strings, so rewording the message
        // does not break the test.
        EXPECT_EQ(in.stop_message(), engine.find(id)->text(key)) << id;
        // The refusal comes before any output is made, so main() must not be read here.
        EXPECT_TRUE(in.outputs().empty()) << id;
    }
}

TEST(Obv, SeededWithTheFirstVolumeAndSignedByTheClose) {
    // Closes 1, 2, 2, 1.5, 3 with volumes 10 ... 50: 10, +20, unchanged, -40, +50.
    Engine engine;
    // Each bar has a single price, so nothing but the close can decide the sign. An equal close
    // adds nothing: 10, 10 + 20 = 30, 30, 30 - 40 = -10, -10 + 50 = 40.
    const auto& in =
        run(engine, "OBV",
            bars({{1, 1, 1, 1, 10}, {2, 2, 2, 2, 20}, {2, 2, 2, 2, 30}, {1.5, 1.5, 1.5, 1.5, 40}, {3, 3, 3, 3, 50}}));
    EXPECT_EQ(in.name(), "OBV(X)");
    const auto& obv = in.main();
    EXPECT_EQ(obv.first_period(), 0);
    EXPECT_EQ(values(obv), (std::vector<double>{10, 30, 30, -10, 40}));
    EXPECT_EQ(obv.precision(), 0);
    EXPECT_EQ(obv.color(), (Color{65, 105, 225}));
    EXPECT_TRUE(obv.levels().empty());
}

// With CS a bar's amount cannot exceed its volume, so the ratio stays within -1 and 1. With CI the
// window adds up running sums, which have no such bound: -280 / 240 = -7/6.
TEST(Cmf, HandComputedOverWindowsOfAD) {
    // N = 2 begins at period 2, not 1. Per-bar AD 50, 0, -200, 20 and volumes
    // 100, 500, 200, 40: (0 - 200) / 700 and (-200 + 20) / 240. The running sums
    // 50, 50, -150, -130: (50 - 150) / 700 and (-150 - 130) / 240.
    struct Case {
        const char* method;
        std::vector<double> expected;
    };
    for (const Case& c : {Case{"CS", {-2.0 / 7, -0.75}}, Case{"CI", {-1.0 / 7, -7.0 / 6}}}) {
        Engine engine;
        const auto& in = run(engine, "CMF", bars(kBars), {{"N", 2}, {"ADMethod", std::string(c.method)}});
        const auto& cmf = in.main();
        EXPECT_EQ(cmf.first_period(), 2) << c.method;
        EXPECT_FALSE(cmf.has_value(1)) << c.method;
        const auto got = values(cmf, 2);
        // Both elements are indexed below, so a wrong length has to end the test here.
        ASSERT_EQ(got.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-15) << c.method << " " << i;
    }
}

TEST(Cmf, AWindowWithoutVolumeIsZero) {
    // The running sum of AD stays at (1.5 - 0.5) / 2 x 100 = 50 while the volume
    // is 0: the windows from period 2 on sum AD to 100 over no volume.
    Engine engine;
    const std::vector<double> bar{1, 2, 0, 1.5, 0};
    // Just the first bar trades. The windows shown cover bars 1 and 2, then bars 2 and 3, so their
    // volume is 0 while the sum over them is not. A plain division would give infinity, and 0 is
    // expected instead.
    const std::vector<std::vector<double>> rows{{1, 2, 0, 1.5, 100}, bar, bar, bar};
    const auto& cmf = run(engine, "CMF", bars(rows), {{"N", 2}}).main();
    EXPECT_EQ(values(cmf, 2), (std::vector<double>{0, 0}));
}

// A window of 21 bars is already full at period 20, but CMF starts one period later, at N itself,
// just as N = 2 starts at 2 above.
TEST(Cmf, DefaultsBeginAtPeriod21) {
    Engine engine;
    const auto& in = run(engine, "CMF", sample_bars(60));
    EXPECT_EQ(in.name(), "CMF(EUR/USD,21,A/D(CI))");
    EXPECT_EQ(in.main().first_period(), 21);
    EXPECT_FALSE(in.main().has_value(20));
    EXPECT_TRUE(in.main().has_value(21));
    EXPECT_EQ(in.main().precision(), 4);
}

// CMF gets its A/D values from a separate AD indicator, so it cannot start on an engine that lacks
// one. The message comes from CMF's own strings.
TEST(Cmf, WithoutTheADModuleItIsRefused) {
    auto engine = testing::engine_without("AD");
    auto& in = engine->create("CMF", bars(kBars));
    EXPECT_TRUE(in.stopped());
    EXPECT_EQ(in.stop_message(), engine->find("CMF")->text("assert_ADinstalled"));
}

// The result is fast minus slow: 0 - 25, -200 + 100, 20 + 90. The fast average already has a value
// at period 0, but the slow one does not, so CHO waits for period 1.
TEST(Cho, HandComputedDifferenceOfTwoAverages) {
    // Per-bar AD 50, 0, -200, 20; fast = MVA of 1 (AD itself), slow = MVA of 2
    // from period 1: 25, -100, -90. CHO from 1: -25, -100, 110.
    Engine engine;
    const auto& in = run(engine, "CHO", bars(kBars), {{"FastN", 1}, {"SlowN", 2}, {"ADMethod", std::string("CS")}});
    EXPECT_EQ(in.name(), "CHO(X,MVA,1,2,A/D(CS))");
    const auto& cho = in.main();
    EXPECT_EQ(cho.first_period(), 1);
    EXPECT_EQ(values(cho, 1), (std::vector<double>{-25, -100, 110}));
}

// A simple average of N first has a value at period N - 1, which gives 9 for the default slow
// period of 10.
TEST(Cho, DefaultsBeginWhereTheSlowerAverageDoes) {
    Engine engine;
    const auto& in = run(engine, "CHO", sample_bars(60));
    EXPECT_EQ(in.name(), "CHO(EUR/USD,MVA,3,10,A/D(CI))");
    EXPECT_EQ(in.main().first_period(), 9);
    EXPECT_EQ(in.main().precision(), 2);
    // The fast period need not be the smaller one.
    Engine other;
    // The start follows the larger of the two periods: 12 - 1 = 11. Taking it from SlowN would
    // give 3.
    EXPECT_EQ(run(other, "CHO", sample_bars(60), {{"FastN", 12}, {"SlowN", 4}}).main().first_period(), 11);
}

// Two averages of the same period over the same AD are identical, so their difference is exactly
// 0. A value of 0 does not count as above zero and takes the default clrHD red.
TEST(Cho, EqualPeriodsGiveZeroColouredAtOrBelowZero) {
    Engine engine;
    const auto& cho =
        run(engine, "CHO", sample_bars(80), {{"FastN", 5}, {"SlowN", 5}, {"Display", std::string("H")}}).main();
    EXPECT_EQ(cho.draw_kind(), DrawKind::Histogram);
    for (int p = cho.first_period(); p < cho.size(); ++p) {
        ASSERT_EQ(cho[p], 0.0) << p;
        ASSERT_EQ(cho.color_at(p), (Color{255, 0, 0})) << p;
    }
}

// VIDYA92 is among the choices CHO declares, so the parameter itself is valid. What stops CHO is
// that this engine has no such average.
TEST(Cho, AnAverageThatIsNotInstalledIsRefused) {
    Engine engine;
    auto& in = engine.create("CHO", bars(kBars), {{"Method", std::string("VIDYA92")}});
    EXPECT_TRUE(in.stopped());
    EXPECT_EQ(in.stop_message(), engine.find("CHO")->text("assert_indicatorInstalled"));
}

TEST(ChoAndCmf, TheDisplayChoosesLineOrColouredHistogram) {
    // Per-bar AD 50, 0, -200, 20: CHO with periods 1 and 2 is -25, -100, 110;
    // CMF over 1 period, from period 1, is AD / V: 0, -1, 0.5.
    struct Case {
        const char* id;
        std::map<std::string, ParamValue> params;
        const char* style_prefix;
        // Whether each value is above 0, for periods 1 to 3. CMF's first value is exactly 0 and
        // covers the boundary, which counts as not above.
        std::vector<bool> above;  // from the first period
    };
    const std::vector<Case> cases = {
        {"CHO", {{"FastN", 1}, {"SlowN", 2}}, "CHO", {false, false, true}},
        {"CMF", {{"N", 1}}, "CMF", {false, false, true}},
    };
    // Neither colour is a default, so an indicator that ignored clrHU or clrHD would fail.
    const Color up{1, 2, 3}, down{4, 5, 6};
    for (const auto& c : cases) {
        for (const char* display : {"L", "H"}) {
            // Each display starts from a fresh copy, so the settings of one pass do not leak into
            // the next.
            auto params = c.params;
            params["ADMethod"] = std::string("CS");
            params["Display"] = std::string(display);
            params["clrHU"] = up;
            params["clrHD"] = down;
            // The parameter names are built from the prefix, giving widthCHO or widthCMF, and
            // likewise for the style.
            params[std::string("width") + c.style_prefix] = 4;
            params[std::string("style") + c.style_prefix] = static_cast<int>(LineStyle::Dot);
            Engine engine;
            const auto& out = run(engine, c.id, bars(kBars), params).main();
            const std::string what = std::string(c.id) + " " + display;
            const bool line = std::string(display) == "L";
            EXPECT_EQ(out.draw_kind(), line ? DrawKind::Line : DrawKind::Histogram) << what;
            // The output keeps its grey default in the histogram too, since the up and down
            // colours are set per period and leave the line colour alone.
            EXPECT_EQ(out.color(), (Color{128, 128, 128})) << what;
            EXPECT_EQ(out.line_style(), LineStyle::Dot) << what;
            // CHO's histogram keeps the host's width; CMF's takes its own in both displays.
            EXPECT_EQ(out.width(), line || c.id == std::string("CMF") ? 4 : 1) << what;
            EXPECT_EQ(out.has_period_colors(), !line) << what;
            if (line) continue;
            for (std::size_t i = 0; i < c.above.size(); ++i) {
                const int p = out.first_period() + static_cast<int>(i);
                EXPECT_EQ(out.color_at(p), c.above[i] ? up : down) << what << " at " << p;
            }
        }
    }
}

// The A/D method: `Method` of AD, `ADMethod` where CHO and CMF pass it to their AD.
testing::DeclaredParameter ad_method(std::string_view id) {
    // Just the text keys depend on the id. The stored codes CS, CI and TS and the default CI are
    // the same for AD, CHO and CMF.
    const bool own = id == "Method";
    // The two empty braces after the default are the lower and upper bounds, which a choice does
    // not have. Compare FastN below, with 1 and 1000.
    return {"Calculation",
            id,
            ParameterKind::Choice,
            std::string("CI"),
            {},
            {},
            {own ? "param_Method_name" : "param_ADMethod_name"},
            {own ? "param_Method_description" : "param_ADMethod_description"},
            ParameterFlag::None,
            {{{own ? "string_alternative_Method_Classic" : "string_alternative_ADMethod_Classic"}, "CS"},
             {{own ? "string_alternative_Method_ClassicIncremental" : "string_alternative_ADMethod_ClassicIncremental"},
              "CI"},
             {{own ? "string_alternative_Method_TradeStation" : "string_alternative_ADMethod_TradeStation"}, "TS"}}};
}

// Shared by the expected lists of CHO and CMF, so changing it changes what both must declare.
const testing::DeclaredParameter kDisplayLine{"Style",
                                              "Display",
                                              ParameterKind::Choice,
                                              std::string("L"),
                                              {},
                                              {},
                                              {"param_Display_name"},
                                              {"param_Display_description"},
                                              ParameterFlag::None,
                                              {{{"string_alternative_Display_Line"}, "L"},
                                               {{"string_alternative_Display_Histogram"}, "H"}}};

// Histogram colours for values above 0 (green) and at or below 0 (red), appended last to the lists
// of CHO and CMF.
DeclaredParameters zero_colors() {
    return named_style({"clrHU", "", ""}, Color{0, 255, 0}, "param_HU_line_name", "param_HU_line_desc") +
           named_style({"clrHD", "", ""}, Color{255, 0, 0}, "param_HD_line_name", "param_HD_line_desc");
}

TEST(Volume, Declarations) {
    Engine engine;
    for (const char* id : {"AD", "CHO", "CMF", "OBV"})
        testing::expect_identity(*engine.find(id), SourceKind::Bar, Placement::OwnPane, "Volume Indicators");

    testing::expect_parameters(*engine.find("AD"),
                               DeclaredParameters{ad_method("Method")} +
                                   single_style({"clrAD", "widthAD", "styleAD"}, Color{255, 83, 83}, "param_AD_line_name"));

    // Two stored codes differ from their labels: the LSMA choice stores REGRESSION, and Wilder's
    // average stores WMA, not to be confused with the linear-weighted LWMA.
    DeclaredParameters average_methods{
        {"Calculation", "Method", ParameterKind::Choice, std::string("MVA"), {}, {}, {"param_Method_name"},
         {"param_Method_description"}, ParameterFlag::None,
         {{{"string_alternative_Method_MVA"}, "MVA"},
          {{"string_alternative_Method_EMA"}, "EMA"},
          {{"string_alternative_Method_LWMA"}, "LWMA"},
          {{"string_alternative_Method_LSMA"}, "REGRESSION"},
          {{"string_alternative_Method_SMMA"}, "SMMA"},
          {{"string_alternative_Method_Vidya1995"}, "VIDYA"},
          {{"string_alternative_Method_Vidya1992"}, "VIDYA92"},
          {{"string_alternative_Method_Wilders"}, "WMA"}}}};
    testing::expect_parameters(
        *engine.find("CHO"),
        DeclaredParameters{
            {"Calculation", "FastN", ParameterKind::Integer, 3, 1, 1000, {"param_FastN_name"}, {"param_FastN_description"}},
            {"Calculation", "SlowN", ParameterKind::Integer, 10, 1, 1000, {"param_SlowN_name"},
             {"param_SlowN_description"}},
        } + average_methods +
            DeclaredParameters{ad_method("ADMethod"), kDisplayLine} +
            single_style({"clrCHO", "widthCHO", "styleCHO"}, Color{128, 128, 128}, "param_CHO_line_desc") + zero_colors());

    testing::expect_parameters(
        *engine.find("CMF"),
        DeclaredParameters{{"Calculation", "N", ParameterKind::Integer, 21, 1, 1000, {"R_number_of_periods_name"},
                            {"R_number_of_periods_desciption"}},
                           ad_method("ADMethod"), kDisplayLine} +
            single_style({"clrCMF", "widthCMF", "styleCMF"}, Color{128, 128, 128}, "param_CHF_line_desc") + zero_colors());

    // OBV has nothing to calculate with, just its line style, which is why its name is plain
    // OBV(X).
    testing::expect_parameters(*engine.find("OBV"),
                               single_style({"clrV", "widthV", "styleV"}, Color{65, 105, 225}, "param_V_line_name"));
}

// CHO needs both averages, so the larger period decides: EMA of 10 gives 15 and of 12 gives 18,
// WMA of 10 gives 20 - 2 = 18, LWMA of 7 gives 6. SMMA of 5 starts at 4, again N - 1.
TEST(Cho, FirstPeriodIsWhereTheLaterOfItsAveragesBegins) {
    // Over AD from period 0: an exponential average of N shows from 1.5 N rounded down,
    // Wilder's from 2 N - 2, the linear-weighted one from N - 1.
    struct Case {
        const char* method;
        int fast, slow, first;
    };
    const Case cases[] = {
        {"EMA", 3, 10, 15}, {"EMA", 12, 4, 18}, {"WMA", 3, 10, 18}, {"LWMA", 7, 2, 6}, {"SMMA", 5, 5, 4},
    };
    for (const Case& c : cases) {
        Engine engine;
        const auto& cho =
            run(engine, "CHO", sample_bars(60), {{"Method", std::string(c.method)}, {"FastN", c.fast}, {"SlowN", c.slow}})
                .main();
        EXPECT_EQ(cho.first_period(), c.first) << c.method << " " << c.fast << " " << c.slow;
        // Checking the period just before as well catches a series that reports the right first
        // period but already holds a value earlier.
        EXPECT_FALSE(cho.has_value(c.first - 1)) << c.method;
        EXPECT_TRUE(cho.has_value(c.first)) << c.method;
    }
}

// The last step repeats the first, so values and colours must return to the same result after
// going down and to zero. Anything left over from an earlier recomputation of the bar would show.
TEST(ChoAndCmf, HistogramColoursFollowARecomputedNewestBar) {
    // Per-bar AD as in kBars, 20 at period 3. The newest bar 4 of range 1 and volume
    // 100 closes at its high (AD 100) or at its low (-100), or repeats bar 3 (AD 20):
    // CHO of 1 and 2 periods is (AD[4] - AD[3]) / 2: 40, -60, 0; CMF of 1 period AD / V: 1, -1, 0.5.
    struct Step {
        Bar bar;
        double cho, cmf;
        // The flags are separate because the third step splits them: CHO is 0 and takes the down
        // colour, while CMF is 0.5 and takes the up colour.
        bool cho_above, cmf_above;
    };
    // Just fills the field; the loop replaces the date of every step.
    const double date = 45400;
    const Step steps[] = {
        {Bar{date, 1, 2, 1, 2, 100}, 40, 1, true, true},
        {Bar{date, 1, 2, 1, 1, 100}, -60, -1, false, false},
        {Bar{date, 2, 3, 1, 2.5, 40}, 0, 0.5, false, true},
        {Bar{date, 1, 2, 1, 2, 100}, 40, 1, true, true},
    };
    const Color up{1, 2, 3}, down{4, 5, 6};
    auto data = bars(kBars);
    Engine engine;
    const std::map<std::string, ParamValue> common{
        {"ADMethod", std::string("CS")}, {"Display", std::string("H")}, {"clrHU", up}, {"clrHD", down}};
    // insert does not overwrite an existing key, which is fine here because the periods are not in
    // the common set.
    auto cho_params = common, cmf_params = common;
    cho_params.insert({{"FastN", 1}, {"SlowN", 2}});
    cmf_params.insert({"N", 1});
    auto& cho = run(engine, "CHO", data, cho_params);
    auto& cmf = run(engine, "CMF", data, cmf_params);
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        Bar bar = steps[i].bar;
        // Bar 3 never changes, so each step gets the same date, one hour after it, and counts as
        // the same bar.
        bar.date = data->date(3) + 1.0 / 24;
        // The data changes first and the indicators are told afterwards, since they read the bar
        // from the shared data. Just the first step appends; the others replace the last bar, so
        // the period under test stays 4.
        if (i == 0) {
            data->append(bar);
            ASSERT_TRUE(cho.new_period());
            ASSERT_TRUE(cmf.new_period());
        } else {
            data->change_last(bar);
            ASSERT_TRUE(cho.last_period_changed());
            ASSERT_TRUE(cmf.last_period_changed());
        }
        EXPECT_NEAR(cho.main()[4], steps[i].cho, 1e-12) << i;
        EXPECT_NEAR(cmf.main()[4], steps[i].cmf, 1e-12) << i;
        // The colour must be set again along with the value: from the first step to the second it
        // has to switch from up to down at the same period.
        EXPECT_EQ(cho.main().color_at(4), steps[i].cho_above ? up : down) << i;
        EXPECT_EQ(cmf.main().color_at(4), steps[i].cmf_above ? up : down) << i;
    }
}

}  // namespace
}  // namespace barwise
