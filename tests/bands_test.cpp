// The bands and envelopes against hand-computed values, their optional lines and their names.
#include <gtest/gtest.h>

#include "tests/support.h"

namespace barwise {
namespace {

using testing::bars;
using testing::run;
using testing::ticks;

std::vector<std::string> identifiers(const HostedInstance& in) {
    std::vector<std::string> ids;
    for (const auto& o : in.outputs()) ids.push_back(o->identifier());
    return ids;
}

TEST(Bands, BollingerBandsOfAKnownSpread) {
    // 2, 4, 4, 4, 5, 5, 7, 9: mean 5, population deviation 2, so 5 ± 2·2.
    Engine engine;
    auto& in = run(engine, "BB", ticks({2, 4, 4, 4, 5, 5, 7, 9}), {{"N", 8}});
    EXPECT_EQ(identifiers(in), (std::vector<std::string>{"TL", "BL", "AL"}));
    EXPECT_EQ(in.output("TL").first_period(), 7);
    EXPECT_FALSE(in.output("TL").has_value(6));
    EXPECT_DOUBLE_EQ(in.output("TL")[7], 9);
    EXPECT_DOUBLE_EQ(in.output("BL")[7], 1);
    EXPECT_DOUBLE_EQ(in.output("AL")[7], 5);
    EXPECT_EQ(in.output("TL").full_name(), "BB(X, 8, 2).TL");
}

TEST(Bands, BollingerBandsCloseOnAConstantSeries) {
    Engine engine;
    auto& in = run(engine, "BB", ticks(std::vector<double>(6, 1.1)), {{"N", 3}});
    for (int p = 2; p < 6; ++p) {
        EXPECT_NEAR(in.output("AL")[p], 1.1, 1e-15);
        EXPECT_EQ(in.output("TL")[p], in.output("AL")[p]);
        EXPECT_EQ(in.output("BL")[p], in.output("AL")[p]);
    }
}

TEST(Bands, HiddenAverageLeavesTheBands) {
    Engine engine;
    auto& in = run(engine, "BB", ticks({2, 4, 4, 4, 5, 5, 7, 9}), {{"N", 8}, {"HideAve", true}});
    EXPECT_EQ(identifiers(in), (std::vector<std::string>{"TL", "BL"}));
    EXPECT_DOUBLE_EQ(in.output("TL")[7], 9);
    EXPECT_DOUBLE_EQ(in.output("BL")[7], 1);
}

TEST(Bands, PercentagePlacesThePriceBetweenTheBands) {
    struct Case {
        const char* what;
        std::vector<double> prices;
        int n;
        double dev;
        double expected;  // at the last period
    };
    // Hand-computed: two values a, b with Dev 1 put the bands on them (mean ± |a - b| / 2);
    // 1, 3, 2 ends on its mean; with Dev 0.5 the bands of 1, 3 are 1.5 and 2.5, so 3 is at 150.
    // A window of equal values has no width: the price sits on the average.
    const std::vector<Case> cases = {
        {"on the upper band", {1, 3}, 2, 1, 100},
        {"on the lower band", {3, 1}, 2, 1, 0},
        {"on the average", {1, 3, 2}, 3, 2, 50},
        {"above the bands", {1, 3}, 2, 0.5, 150},
        {"a flat window", {0.1, 0.1, 0.1}, 3, 2, 50},
        {"a flat window after a move", {5, 0.3, 0.3, 0.3}, 3, 2, 50},
    };
    for (const auto& c : cases) {
        Engine engine;
        auto& in = run(engine, "BB_PERCENTAGES", ticks(c.prices), {{"N", c.n}, {"Dev", c.dev}});
        const auto& out = in.main();
        const int last = static_cast<int>(c.prices.size()) - 1;
        EXPECT_EQ(out.first_period(), c.n - 1) << c.what;
        EXPECT_NEAR(out[last], c.expected, 1e-12) << c.what;
    }
}

TEST(Bands, PercentageKeepsItsBandsInternally) {
    Engine engine;
    auto& in = run(engine, "BB_PERCENTAGES", ticks({1, 3}), {{"N", 2}, {"Dev", 0.5}});
    EXPECT_EQ(identifiers(in), (std::vector<std::string>{"Percentage"}));
    EXPECT_EQ(in.main().full_name(), "BB_PERCENTAGES(X, 2, 0.5).PERCENTAGE");
    EXPECT_EQ(in.main().label(), "BBPL");
    // The bands first; the running window's state follows them.
    ASSERT_GE(in.internals().size(), 2u);
    EXPECT_DOUBLE_EQ((*in.internals()[0])[1], 2.5);
    EXPECT_DOUBLE_EQ((*in.internals()[1])[1], 1.5);
}

TEST(Bands, EnvelopesAroundTheAverage) {
    // The average of 1, 2, 3 is 2: 1 % above is 2.02, 2 % below 1.96; with 0 % both lie on it.
    Engine engine;
    auto& in = run(engine, "MAE", ticks({1, 2, 3}), {{"N", 3}, {"Upper", 1.0}, {"Lower", 2.0}});
    EXPECT_EQ(in.output("ME1").first_period(), 2);
    EXPECT_DOUBLE_EQ(in.output("ME1")[2], 2.02);
    EXPECT_DOUBLE_EQ(in.output("ME2")[2], 1.96);
    auto& flat = run(engine, "MAE", ticks({1, 2, 3}), {{"N", 3}, {"Upper", 0.0}, {"Lower", 0.0}});
    EXPECT_EQ(flat.output("ME1")[2], 2);
    EXPECT_EQ(flat.output("ME2")[2], 2);
}

TEST(Bands, DonchianWithAndWithoutTheCurrentBar) {
    // Bars {open, high, low, close}; the third bar makes a new high and a new low.
    const auto data = bars({{5, 6, 4, 5}, {5, 7, 3, 5}, {5, 9, 2, 5}, {5, 8, 3, 5}});
    struct Case {
        const char* what;
        int n;
        bool current;
        int first;
        std::vector<double> up, down;  // from `first` on
    };
    const std::vector<Case> cases = {
        {"each bar itself", 1, true, 0, {6, 7, 9, 8}, {4, 3, 2, 3}},
        {"the bar before", 1, false, 1, {6, 7, 9}, {4, 3, 2}},
        {"two bars with the current one", 2, true, 1, {7, 9, 9}, {3, 2, 2}},
        // The new extremes of bar 2 show only from bar 3 on.
        {"two bars before the current one", 2, false, 2, {7, 9}, {3, 2}},
    };
    for (const auto& c : cases) {
        Engine engine;
        auto& in = run(engine, "DNC", data, {{"N", c.n}, {"AC", c.current}});
        EXPECT_EQ(identifiers(in), (std::vector<std::string>{"DU", "DN"})) << c.what;
        EXPECT_EQ(in.output("DU").first_period(), c.first) << c.what;
        EXPECT_FALSE(in.output("DU").has_value(c.first - 1)) << c.what;
        EXPECT_EQ(testing::values(in.output("DU"), c.first), c.up) << c.what;
        EXPECT_EQ(testing::values(in.output("DN"), c.first), c.down) << c.what;
    }
    Engine engine;
    auto& middle = run(engine, "DNC", data, {{"N", 2}, {"SM", true}});
    EXPECT_EQ(identifiers(middle), (std::vector<std::string>{"DU", "DN", "DM"}));
    EXPECT_EQ(testing::values(middle.output("DM"), 1), (std::vector<double>{5, 5.5, 5.5}));
}

TEST(Bands, InstanceNames) {
    Engine engine;
    auto data = ticks({1, 2, 3});
    EXPECT_EQ(engine.create("BB", data).name(), "BB(X, 20, 2)");
    EXPECT_EQ(engine.create("BB", data, {{"Dev", 2.5}}).name(), "BB(X, 20, 2.5)");
    EXPECT_EQ(engine.create("BB_PERCENTAGES", data).name(), "BB_PERCENTAGES(X, 20, 2)");
    EXPECT_EQ(engine.create("MAE", data).name(), "MAE(X, 7, 0.5, 0.5)");
    EXPECT_EQ(engine.create("DNC", bars({{1, 2, 0, 1}})).name(), "DNC(X,20)");
}

}  // namespace
}  // namespace barwise
