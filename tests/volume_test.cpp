// AD, CHO, CMF and OBV against hand-computed values over a few bars, their
// volume checks, names, displays and colours.
#include <gtest/gtest.h>

#include "host/sample.h"
#include "tests/support.h"

namespace barwise {
namespace {

using testing::bars;
using testing::run;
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

struct AdCase {
    const char* method;
    std::vector<double> expected;
};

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
        EXPECT_EQ(values(ad), c.expected) << c.method;
    }
}

TEST(Ad, AStoredMethodItDoesNotKnowAccumulatesAsTheClassicSum) {
    auto engine = testing::engine_with_unlisted_choice("AD", "Method", "XX");
    const auto& in = run(*engine, "AD", bars(kBars), {{"Method", std::string("XX")}});
    EXPECT_EQ(in.name(), "AD(X,XX)");
    EXPECT_EQ(values(in.main()), (std::vector<double>{50, 50, -150, -130}));
}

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
    ASSERT_EQ(ad.levels().size(), 1u);
    EXPECT_EQ(ad.levels()[0].value, 0);
    EXPECT_FALSE(ad.has_period_colors());
}

TEST(Volume, ABarSourceWithoutVolumeIsRefusedWithEachIndicatorsMessage) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"AD", "assert_supportsVolume"},
        {"CHO", "assert_hasVolume"},
        {"CMF", "assert_hasVolume"},
        {"OBV", "assert_hasVolume"},
    };
    auto without_volume = PriceData::bars(SourceInfo{}, false);
    for (const auto& r : kBars)
        without_volume->append(Bar{45000 + without_volume->size() / 24.0, r[0], r[1], r[2], r[3], 0});
    for (const auto& [id, key] : cases) {
        Engine engine;
        auto& in = engine.create(id, without_volume);
        EXPECT_TRUE(in.stopped()) << id;
        EXPECT_EQ(in.stop_message(), engine.find(id)->text(key)) << id;
        EXPECT_TRUE(in.outputs().empty()) << id;
    }
}

TEST(Obv, SeededWithTheFirstVolumeAndSignedByTheClose) {
    // Closes 1, 2, 2, 1.5, 3 with volumes 10 ... 50: 10, +20, unchanged, -40, +50.
    Engine engine;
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
        ASSERT_EQ(got.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-15) << c.method << " " << i;
    }
}

TEST(Cmf, AWindowWithoutVolumeIsZero) {
    // The running sum of AD stays at (1.5 - 0.5) / 2 x 100 = 50 while the volume
    // is 0: the windows from period 2 on sum AD to 100 over no volume.
    Engine engine;
    const std::vector<double> bar{1, 2, 0, 1.5, 0};
    const std::vector<std::vector<double>> rows{{1, 2, 0, 1.5, 100}, bar, bar, bar};
    const auto& cmf = run(engine, "CMF", bars(rows), {{"N", 2}}).main();
    EXPECT_EQ(values(cmf, 2), (std::vector<double>{0, 0}));
}

TEST(Cmf, DefaultsBeginAtPeriod21) {
    Engine engine;
    const auto& in = run(engine, "CMF", sample_bars(60));
    EXPECT_EQ(in.name(), "CMF(EUR/USD,21,A/D(CI))");
    EXPECT_EQ(in.main().first_period(), 21);
    EXPECT_FALSE(in.main().has_value(20));
    EXPECT_TRUE(in.main().has_value(21));
    EXPECT_EQ(in.main().precision(), 4);
}

TEST(Cmf, WithoutTheADModuleItIsRefused) {
    auto engine = testing::engine_without("AD");
    auto& in = engine->create("CMF", bars(kBars));
    EXPECT_TRUE(in.stopped());
    EXPECT_EQ(in.stop_message(), engine->find("CMF")->text("assert_ADinstalled"));
}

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

TEST(Cho, DefaultsBeginWhereTheSlowerAverageDoes) {
    Engine engine;
    const auto& in = run(engine, "CHO", sample_bars(60));
    EXPECT_EQ(in.name(), "CHO(EUR/USD,MVA,3,10,A/D(CI))");
    EXPECT_EQ(in.main().first_period(), 9);
    EXPECT_EQ(in.main().precision(), 2);
    // The fast period need not be the smaller one.
    Engine other;
    EXPECT_EQ(run(other, "CHO", sample_bars(60), {{"FastN", 12}, {"SlowN", 4}}).main().first_period(), 11);
}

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
        std::vector<bool> above;  // from the first period
    };
    const std::vector<Case> cases = {
        {"CHO", {{"FastN", 1}, {"SlowN", 2}}, "CHO", {false, false, true}},
        {"CMF", {{"N", 1}}, "CMF", {false, false, true}},
    };
    const Color up{1, 2, 3}, down{4, 5, 6};
    for (const auto& c : cases) {
        for (const char* display : {"L", "H"}) {
            auto params = c.params;
            params["ADMethod"] = std::string("CS");
            params["Display"] = std::string(display);
            params["clrHU"] = up;
            params["clrHD"] = down;
            params[std::string("width") + c.style_prefix] = 4;
            params[std::string("style") + c.style_prefix] = static_cast<int>(LineStyle::Dot);
            Engine engine;
            const auto& out = run(engine, c.id, bars(kBars), params).main();
            const std::string what = std::string(c.id) + " " + display;
            const bool line = std::string(display) == "L";
            EXPECT_EQ(out.draw_kind(), line ? DrawKind::Line : DrawKind::Histogram) << what;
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

}  // namespace
}  // namespace barwise
