// The fractal marks and the zigzag legs against hand-traced bars, the drawing
// services they rely on (text markers, bookmarks, segments), and their live
// behaviour while the newest bar changes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>

#include "framework/failure.h"
#include "framework/markers.h"
#include "host/sample.h"
#include "tests/support.h"

namespace barwise {
namespace {

using testing::run;

constexpr Color kGreen{0, 255, 0};  // the default up-leg colour
constexpr Color kRed{255, 0, 0};    // the default down-leg colour

// Bars from highs and lows, open and close at the middle.
std::shared_ptr<PriceData> high_low_bars(const std::vector<double>& highs, const std::vector<double>& lows) {
    std::vector<std::vector<double>> rows;
    for (std::size_t i = 0; i < highs.size(); ++i) {
        const double mid = (highs[i] + lows[i]) / 2;
        rows.push_back({mid, highs[i], lows[i], mid});
    }
    return testing::bars(rows);
}

// ------------------------------------------------------------ drawing services

TEST(TextMarkers, OneMarkerAPeriodSetReplacedAndRemovedHarmlessly) {
    TextMarkerOutput out(MarkerStyle{"Up", "Up", "Wingdings", 14}, 0);
    out.resize(4);
    EXPECT_EQ(out.at(2), nullptr);
    out.remove(2);  // nothing there: harmless
    out.remove(9);  // no such period: harmless
    out.set(2, 1.5, "217", "1.5");
    out.set(2, 1.25, "218");  // replaces, without a hint
    ASSERT_NE(out.at(2), nullptr);
    EXPECT_EQ(out.at(2)->price, 1.25);
    EXPECT_EQ(out.at(2)->text, "218");
    EXPECT_EQ(out.at(2)->hint, "");
    out.remove(2);
    EXPECT_EQ(out.at(2), nullptr);
    EXPECT_THROW(out.set(4, 1, "x"), Stop);
    EXPECT_THROW(out.set(1, std::nan(""), "x"), Stop);
    EXPECT_THROW(out.set(1, INFINITY, "x"), Stop);
}

// The markers as a plain map from period to marker, against which the output
// is checked after each of a long run of sets, removals, resets and shrinks,
// so that a slot freed at one period and taken at another never shows the
// old marker's texts, nor a reset or a shrink leave one behind.
TEST(TextMarkers, MarkersMovingBetweenPeriodsEachShowTheirOwn) {
    TextMarkerOutput out(MarkerStyle{"Up", "Up", "Wingdings", 14}, 0);
    int size = 64;
    out.resize(size);
    std::map<int, Marker> expected;
    std::uint64_t state = 12345;
    auto next = [&](int n) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(n));
    };
    for (int step = 0; step < 5000; ++step) {
        const int p = next(size), action = next(100);
        if (action < 50) {
            const Marker m{p + step / 1000.0, "t" + std::to_string(step),
                           action % 2 ? "a hint of step " + std::to_string(step) : ""};
            out.set(p, m.price, m.text, m.hint);
            expected[p] = m;
        } else if (action < 97) {
            out.remove(p);
            expected.erase(p);
        } else if (action < 98) {
            out.reset();
            expected.clear();
        } else {
            size = action == 98 ? std::max(8, size / 2) : size * 2;
            out.resize(size);
            std::erase_if(expected, [&](const auto& e) { return e.first >= size; });
        }
        ASSERT_EQ(out.size(), size) << "step " << step;
        for (int q = 0; q < size; ++q) {
            const Marker* m = out.at(q);
            const auto e = expected.find(q);
            ASSERT_EQ(m != nullptr, e != expected.end()) << "step " << step << ", period " << q;
            if (!m) continue;
            ASSERT_EQ(m->price, e->second.price) << "step " << step << ", period " << q;
            ASSERT_EQ(m->text, e->second.text) << "step " << step << ", period " << q;
            ASSERT_EQ(m->hint, e->second.hint) << "step " << step << ", period " << q;
        }
    }
}

TEST(OutputSeriesDrawing, SegmentsJoinTheirEndsExactlyAndColourEveryPeriod) {
    OutputSeries s("out", DrawKind::Line, "Z", "Up", Color{}, 0, 0);
    s.resize(8);
    // 0.1 to 0.7 over three steps: 0.1 + 0.6 x 3 / 3 need not be 0.7 in doubles; the end is.
    s.draw_segment(1, 4, 0.1, 0.7, kGreen);
    EXPECT_EQ(s[1], 0.1);
    EXPECT_NEAR(s[2], 0.3, 1e-15);
    EXPECT_NEAR(s[3], 0.5, 1e-15);
    EXPECT_EQ(s[4], 0.7);
    for (int t = 1; t <= 4; ++t) EXPECT_EQ(s.color_at(t), kGreen) << t;
    EXPECT_FALSE(s.has_value(0));
    EXPECT_FALSE(s.has_value(5));
    // Equal ends write the start value at that period.
    s.draw_segment(6, 6, 2.5, 9, kRed);
    EXPECT_EQ(s[6], 2.5);
    EXPECT_EQ(s.color_at(6), kRed);
    EXPECT_THROW(s.draw_segment(6, 8, 1, 2, kRed), Stop);
}

TEST(OutputSeriesDrawing, BookmarksHoldPeriodsByNumber) {
    OutputSeries s("out", DrawKind::Line, "Z", "Up", Color{}, 0, 0);
    EXPECT_LT(s.bookmark(1), 0);
    s.set_bookmark(3, 40);
    EXPECT_EQ(s.bookmark(3), 40);
    EXPECT_LT(s.bookmark(1), 0);  // numbers below it stay unset
    EXPECT_LT(s.bookmark(4), 0);
    EXPECT_LT(s.bookmark(0), 0);
    s.set_bookmark(3, 41);
    EXPECT_EQ(s.bookmark(3), 41);
    s.set_bookmark(1, 7);
    s.keep_bookmarks(2);
    EXPECT_EQ(s.bookmark(1), 7);
    EXPECT_LT(s.bookmark(3), 0);
    EXPECT_THROW(s.set_bookmark(0, 1), Stop);
}

// ------------------------------------------------------------ FRACTAL

struct FractalCase {
    const char* what;
    std::vector<double> highs, lows;
    std::vector<int> up, down;  // the marked bars
};

// Hand-read: a mark needs a high strictly above (a low strictly below) the two
// bars on each side, and is decided when the bar two periods later is updated,
// from period 7 on.
const std::vector<FractalCase> kFractalCases = {
    {"a peak at bar 2 is never examined", {1, 2, 9, 2, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, {}},
    {"the earliest mark is bar 5", {1, 1, 1, 2, 3, 9, 3, 2}, {0, 0, 0, 0, 0, 0, 0, 0}, {5}, {}},
    {"bar 5 undecided before period 7", {1, 1, 1, 2, 3, 9, 3}, {0, 0, 0, 0, 0, 0, 0}, {}, {}},
    {"five equal highs", {1, 1, 3, 3, 3, 3, 3, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, {}},
    {"a tie with the bar two later", {1, 1, 1, 2, 3, 9, 3, 9, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, {}},
    {"a tie with the bar before", {1, 1, 1, 2, 9, 9, 3, 2, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, {}},
    {"a trough", {9, 9, 9, 9, 9, 9, 9, 9, 9}, {5, 5, 5, 4, 3, 1, 2, 4, 5}, {}, {5}},
    {"an outside bar carries both", {5, 5, 5, 5, 6, 9, 6, 5, 5}, {3, 3, 3, 3, 2, 1, 2, 3, 3}, {5}, {5}},
};

std::vector<int> marked(const TextMarkerOutput& out) {
    std::vector<int> periods;
    for (int p = 0; p < out.size(); ++p)
        if (out.at(p)) periods.push_back(p);
    return periods;
}

TEST(Fractal, HandReadMarks) {
    for (const auto& c : kFractalCases) {
        Engine engine;
        auto& in = run(engine, "FRACTAL", high_low_bars(c.highs, c.lows));
        ASSERT_EQ(in.marker_outputs().size(), 4u) << c.what;
        EXPECT_TRUE(in.outputs().empty()) << c.what;
        EXPECT_EQ(marked(*in.marker_outputs()[0]), c.up) << c.what;
        EXPECT_EQ(marked(*in.marker_outputs()[1]), c.down) << c.what;
        // Without ShowPrice the price labels stay empty.
        EXPECT_TRUE(marked(*in.marker_outputs()[2]).empty()) << c.what;
        EXPECT_TRUE(marked(*in.marker_outputs()[3]).empty()) << c.what;
    }
}

TEST(Fractal, MarkersCarryTheGlyphThePriceAndItsText) {
    Engine engine;
    auto& in =
        run(engine, "FRACTAL", high_low_bars({90, 90, 90, 95, 99, 100, 99, 95, 90}, {5, 5, 5, 4, 3, 1.5, 2, 4, 5}),
            {{"ShowPrice", true}, {"clrPrice", Color{1, 2, 3}}});
    EXPECT_EQ(in.name(), "FRACTAL(X)");
    const auto& outputs = in.marker_outputs();
    const Marker* up = outputs[0]->at(5);
    const Marker* down = outputs[1]->at(5);
    const Marker* up_label = outputs[2]->at(5);
    const Marker* down_label = outputs[3]->at(5);
    ASSERT_TRUE(up && down && up_label && down_label);
    EXPECT_EQ(up->price, 100);
    EXPECT_EQ(up->text, "217");
    EXPECT_EQ(up->hint, "100");
    EXPECT_EQ(down->price, 1.5);
    EXPECT_EQ(down->text, "218");
    EXPECT_EQ(down->hint, "1.5");
    EXPECT_EQ(up_label->text, "  100");
    EXPECT_EQ(up_label->hint, "");
    EXPECT_EQ(down_label->text, "  1.5");
    EXPECT_EQ(down_label->price, 1.5);

    // The outputs as declared: names, labels, fonts, sizes, alignments, colours.
    const MarkerStyle& u = outputs[0]->style();
    EXPECT_EQ(u.name, "Up");
    EXPECT_EQ(u.font, "Wingdings");
    EXPECT_EQ(u.size, 14);
    EXPECT_EQ(u.vertical, VerticalAlignment::Top);
    EXPECT_EQ(u.color, kHostUpCandleColor);
    EXPECT_EQ(outputs[1]->style().label, "Dn");
    EXPECT_EQ(outputs[1]->style().vertical, VerticalAlignment::Bottom);
    EXPECT_EQ(outputs[1]->style().color, kHostDownCandleColor);
    const MarkerStyle& l = outputs[3]->style();
    EXPECT_EQ(l.name, "");
    EXPECT_EQ(l.label, "DnL");
    EXPECT_EQ(l.font, "Verdana");
    EXPECT_EQ(l.size, 7);
    EXPECT_EQ(l.horizontal, HorizontalAlignment::Right);
    EXPECT_EQ(l.color, (Color{1, 2, 3}));
}

TEST(Fractal, TheCandidateGainsAndLosesItsMarkWhileTheNewestBarChanges) {
    // Bars 0 to 6, the high of bar 5 (9) the highest; bar 7 arrives and rises.
    auto data = high_low_bars({1, 1, 1, 2, 3, 9, 3}, {0, 0, 0, 0, 0, 0, 0});
    Engine engine;
    auto& in = run(engine, "FRACTAL", data);
    const TextMarkerOutput& up = *in.marker_outputs()[0];
    const double date = data->date(6) + 1.0 / 24;
    data->append(Bar{date, 5, 5, 0, 5});
    ASSERT_TRUE(in.new_period());
    EXPECT_NE(up.at(5), nullptr) << "marked while bar 7 stays below";
    data->change_last(Bar{date, 5, 9, 0, 5});
    ASSERT_TRUE(in.last_period_changed());
    EXPECT_EQ(up.at(5), nullptr) << "bar 7 reached the marked high";
    data->change_last(Bar{date, 5, 8.5, 0, 5});
    ASSERT_TRUE(in.last_period_changed());
    EXPECT_NE(up.at(5), nullptr) << "it fell back below";
    // Once bar 8 arrives, the decision for bar 5 is no longer taken again.
    data->append(Bar{date + 1.0 / 24, 5, 20, 0, 5});
    ASSERT_TRUE(in.new_period());
    EXPECT_NE(up.at(5), nullptr);
}

TEST(Fractal, ThePriceLabelsComeAndGoWithTheirMarksWhileTheNewestBarChanges) {
    // Bar 5 (high 9, low 1) stands beyond bars 3, 4 and 6 on both sides; bar 7
    // arrives within its range, then reaches both its high and its low, then falls back inside.
    auto data = high_low_bars({2, 2, 2, 2, 3, 9, 3}, {1.5, 1.5, 1.5, 1.5, 2, 1, 2});
    Engine engine;
    auto& in = run(engine, "FRACTAL", data, {{"ShowPrice", true}});
    const auto& outputs = in.marker_outputs();
    struct Step {
        const char* what;
        double high, low;
        bool marked;
    };
    const Step steps[] = {
        {"bar 7 within the range", 5, 4, true},
        {"bar 7 at the marked high and low", 9, 1, false},
        {"bar 7 back inside", 8.5, 1.5, true},
    };
    const double date = data->date(6) + 1.0 / 24;
    data->append(Bar{date, 4.5, 4.5, 4.5, 4.5});
    ASSERT_TRUE(in.new_period());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        data->change_last(Bar{date, 4.5, step.high, step.low, 4.5});
        ASSERT_TRUE(in.last_period_changed());
        for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(outputs[k]->at(5) != nullptr, step.marked) << "output " << k;
        if (!step.marked) continue;
        EXPECT_EQ(outputs[2]->at(5)->text, "  9");
        EXPECT_EQ(outputs[3]->at(5)->text, "  1");
        EXPECT_EQ(outputs[3]->at(5)->price, 1);
    }
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(marked(*outputs[k]), std::vector<int>{5}) << "output " << k;
}

// ------------------------------------------------------------ ZIGZAG

// Eighteen bars, traced by hand with Depth 3 and the default Deviation (5 pips,
// far below the whole-number prices); bar 17 is the newest and not yet complete.
const std::vector<double> kZigHighs = {10, 12, 14, 13, 11, 9, 10, 12, 15, 13, 10, 9, 12, 14, 13, 11, 10, 11};
const std::vector<double> kZigLows = {8, 10, 12, 11, 9, 7, 8, 10, 13, 11, 8, 6, 10, 12, 11, 9, 8, 9};

// The legs after bar 16: lows at 5 (7), 11 (6) and 16 (8), highs at 8 (15) and
// 13 (14). Bar 2's high of 14 comes before the first full window and is never
// marked. The legs were redrawn on the way: the low at 10 (8) was the third
// peak until bar 11 went lower, and the rewinds to the fourth-last peak (from
// bar 13 on) rebuilt the newest legs from there. Each period carries the colour
// of the leg that ends there; the first leg's start keeps the down colour.
struct Point {
    int period;
    double value;
    Color color;
};
const std::vector<Point> kZigLegs = {
    {5, 7, kRed},  {6, 7 + 8.0 / 3, kGreen}, {7, 7 + 16.0 / 3, kGreen}, {8, 15, kGreen}, {9, 12, kRed},  {10, 9, kRed},
    {11, 6, kRed}, {12, 10, kGreen},         {13, 14, kGreen},          {14, 12, kRed},  {15, 10, kRed}, {16, 8, kRed},
};
const std::vector<int> kZigPeaks = {5, 8, 11, 13, 16};

void expect_hand_traced_legs(const HostedInstance& in, const std::string& what) {
    const OutputSeries& out = in.main();
    for (int p = 0; p < 5; ++p) EXPECT_FALSE(out.has_value(p)) << what << " at " << p;
    for (const Point& point : kZigLegs) {
        EXPECT_NEAR(out[point.period], point.value, 1e-12) << what << " at " << point.period;
        EXPECT_EQ(out.color_at(point.period), point.color) << what << " colour at " << point.period;
    }
    EXPECT_FALSE(out.has_value(17)) << what;
    EXPECT_EQ(out.bookmarks(), kZigPeaks) << what;
}

TEST(ZigZag, HandTracedLegsAndColours) {
    // With Backstep 3 the newer extremes clear the weaker marks before them; the legs come out the same.
    for (int backstep : {1, 3}) {
        Engine engine;
        auto& in = run(engine, "ZIGZAG", high_low_bars(kZigHighs, kZigLows), {{"Depth", 3}, {"Backstep", backstep}});
        expect_hand_traced_legs(in, "Backstep " + std::to_string(backstep));
        const Series& low_map = *in.internals()[1];
        // The low of bar 10 was marked; Backstep 1 clears nothing, Backstep 3 cleared it at bar 11.
        EXPECT_EQ(low_map[10], backstep == 1 ? 8 : 0);
        EXPECT_EQ(low_map[11], 6);
    }
}

TEST(ZigZag, DeclarationNameAndOutput) {
    Engine engine;
    auto& in = run(engine, "ZIGZAG", high_low_bars(kZigHighs, kZigLows), {{"widthZigZag", 3}});
    EXPECT_EQ(in.name(), "ZIGZAG(X, 12, 5, 3)");
    const OutputSeries& out = in.main();
    EXPECT_EQ(out.identifier(), "out");
    EXPECT_EQ(out.label(), "Up");
    EXPECT_EQ(out.full_name(), in.name());
    EXPECT_EQ(out.color(), kGreen);
    EXPECT_EQ(out.width(), 3);
    EXPECT_EQ(out.first_period(), 0);
    EXPECT_EQ(in.internals().size(), 4u);
    // 18 bars and a depth of 12 leave too few windows for two turns: at most the first peak, no leg.
    for (int p = 0; p < out.size(); ++p) EXPECT_FALSE(out.has_value(p)) << p;
}

struct MapCase {
    const char* what;
    std::vector<double> lows;
    int depth, backstep;
    std::vector<double> low_map;  // from period 0 to the last completed one
};

// Hand-traced marks of candidate lows (the highs stay flat, so only the first window marks one).
const std::vector<MapCase> kMapCases = {
    // 7 at bar 2, then 6.5 and 6 each a new lowest low of its window.
    {"Backstep 1 clears nothing", {9, 8, 7, 6.5, 6, 6}, 2, 1, {0, 0, 7, 6.5, 6}},
    {"Backstep 2 clears the bar before", {9, 8, 7, 6.5, 6, 6}, 2, 2, {0, 0, 0, 0, 6}},
    // Bar 3 is no new low; bar 4's low of 6 is: Backstep 2 looks at bar 3 only, Backstep 3 reaches bar 2.
    {"Backstep 2 examines only the bar before", {9, 8, 7, 7.5, 6, 6}, 2, 2, {0, 0, 7, 0, 6}},
    {"Backstep 3 reaches two bars back", {9, 8, 7, 7.5, 6, 6}, 2, 3, {0, 0, 0, 0, 6}},
    // The window of bar 3 still has 7 as its lowest low, which bar 3 ties: no new mark.
    {"an unchanged window low marks nothing", {9, 8, 7, 7, 7.5, 7.5}, 2, 1, {0, 0, 7, 0, 0}},
};

TEST(ZigZag, CandidateLowsAndTheBackstep) {
    for (const auto& c : kMapCases) {
        Engine engine;
        const std::vector<double> highs(c.lows.size(), 20);
        auto& in = run(engine, "ZIGZAG", high_low_bars(highs, c.lows), {{"Depth", c.depth}, {"Backstep", c.backstep}});
        const Series& low_map = *in.internals()[1];
        for (std::size_t p = 0; p < c.low_map.size(); ++p)
            EXPECT_EQ(low_map.has_value(static_cast<int>(p)) ? low_map[static_cast<int>(p)] : 0, c.low_map[p])
                << c.what << " at " << p;
    }
}

TEST(ZigZag, FewerThanFourPeaksRescanFromTheDepthAndRedrawEveryLeg) {
    // Traced by hand with Depth 2 and Backstep 3; bar 5 is the newest.
    // c = 2: the high of 12 is the window's new highest: the first peak.
    // c = 3: the low of 7 is a new lowest low: a down leg 12 -> 7 from bar 2 to bar 3.
    // c = 4: the high of 13 is a new highest and clears the weaker mark of 12 at
    //        bar 2. With two peaks the scan starts again at the depth, with no
    //        previous peak: the low at bar 3 is now the first peak and the only leg
    //        rises 7 -> 13. Bar 2 is no peak any more and keeps nothing of its leg.
    Engine engine;
    auto& in = run(engine, "ZIGZAG", high_low_bars({10, 11, 12, 11.5, 13, 12}, {8, 9, 10, 7, 8, 9}),
                   {{"Depth", 2}, {"Backstep", 3}});
    const OutputSeries& out = in.main();
    EXPECT_EQ(out.bookmarks(), (std::vector<int>{3, 4}));
    EXPECT_EQ((*in.internals()[0])[2], 0) << "the high at bar 2 was cleared";
    for (int p : {0, 1, 2, 5}) EXPECT_FALSE(out.has_value(p)) << "drawn at " << p;
    EXPECT_EQ(out[3], 7);
    EXPECT_EQ(out[4], 13);
    EXPECT_EQ(out.color_at(3), kRed);  // the period a leg starts at takes the other colour
    EXPECT_EQ(out.color_at(4), kGreen);
}

TEST(ZigZag, AFirstPeakExtendedAfterTheRewindKeepsNothingOfItsOldLegs) {
    // Traced by hand with Depth 2 and Backstep 6; bar 11 is the newest.
    // c = 2: the high of 13, the first peak. c = 3 to 7: each bar a new lowest
    // low, the low peak extended to bar 7 (8.5), each one clearing the marks
    // before it. c = 8: the high of 14 turns up (bar 2 lies beyond the backstep).
    // c = 9: the low of 8.8, the fourth peak.
    // c = 10: the low of 8 clears the marks of 8.8 and 8.5. The rewind goes to the
    // fourth-last peak, bar 2, with none before it; from there the high of 14
    // extends it to bar 8 with no leg to draw, and the scan turns down at bar 10.
    // The legs from bar 2 to bar 8 joined peaks that are gone.
    Engine engine;
    auto& in = run(engine, "ZIGZAG",
                   high_low_bars({10, 11, 13, 12, 11.5, 11, 10.5, 10, 14, 13, 12, 11},
                                 {9, 10, 11, 10.5, 10, 9.5, 9, 8.5, 9, 8.8, 8, 9}),
                   {{"Depth", 2}, {"Backstep", 6}});
    const OutputSeries& out = in.main();
    EXPECT_EQ(out.bookmarks(), (std::vector<int>{8, 10}));
    for (int p = 0; p < 8; ++p) EXPECT_FALSE(out.has_value(p)) << "drawn at " << p;
    EXPECT_EQ(out[8], 14);
    EXPECT_EQ(out[9], 11);
    EXPECT_EQ(out[10], 8);
    EXPECT_FALSE(out.has_value(11));
    EXPECT_EQ(out.color_at(8), kGreen);
    EXPECT_EQ(out.color_at(9), kRed);
    EXPECT_EQ(out.color_at(10), kRed);
}

// Everything the zigzag keeps, to compare after updates that must change
// nothing; values as bit patterns, so that no value equals no value.
struct ZigZagState {
    std::vector<std::vector<std::uint64_t>> values;
    std::vector<std::vector<Color>> colors;
    std::vector<int> bookmarks;
    friend bool operator==(const ZigZagState&, const ZigZagState&) = default;
};

ZigZagState state_of(const HostedInstance& in) {
    ZigZagState s;
    std::vector<const Series*> all{&in.main()};
    for (const auto& internal : in.internals()) all.push_back(internal.get());
    for (const Series* series : all) {
        std::vector<std::uint64_t> bits;
        std::vector<Color> colors;
        for (int p = 0; p < series->size(); ++p) {
            bits.push_back(std::bit_cast<std::uint64_t>((*series)[p]));
            colors.push_back(series->color_at(p));
        }
        s.values.push_back(bits);
        s.colors.push_back(colors);
    }
    s.bookmarks = in.main().bookmarks();
    return s;
}

TEST(ZigZag, TheNewestBarCountsOnlyOnceTheNextArrives) {
    auto data = high_low_bars(kZigHighs, kZigLows);
    Engine engine;
    auto& in = run(engine, "ZIGZAG", data, {{"Depth", 3}, {"Backstep", 1}});
    const ZigZagState before = state_of(in);
    // Bar 17 plunges, then comes back: nothing moves while it is the newest.
    const double date = data->date(17);
    for (double low : {1.0, 9.0, 1.0}) {
        data->change_last(Bar{date, 10, 11, low, 10});
        ASSERT_TRUE(in.last_period_changed());
        EXPECT_TRUE(state_of(in) == before) << "low " << low;
    }
    EXPECT_FALSE(in.main().has_value(17));
    // Bar 18 opens: bar 17 is complete and extends the last leg down to its low of 1.
    data->append(Bar{date + 1.0 / 24, 5, 6, 4, 5});
    ASSERT_TRUE(in.new_period());
    const OutputSeries& out = in.main();
    EXPECT_EQ(out[17], 1);
    EXPECT_NEAR(out[14], 14 - 13.0 / 4, 1e-12);  // the leg from the high of 14 at bar 13
    EXPECT_EQ(out.color_at(17), kRed);
    EXPECT_EQ(out.bookmark(5), 17);
    // Changes of bar 18 itself change nothing either.
    const ZigZagState after = state_of(in);
    data->change_last(Bar{date + 1.0 / 24, 5, 60, 0.5, 5});
    ASSERT_TRUE(in.last_period_changed());
    EXPECT_TRUE(state_of(in) == after);
}

// The defaults, short and long depths, and a backstep longer than the depth,
// which clears marks of bars that had become peaks: the newest legs then end
// earlier than an earlier scan drew them.
const std::vector<std::map<std::string, ParamValue>> kZigZagSettings = {
    {},
    {{"Depth", 3}, {"Backstep", 1}},
    {{"Depth", 5}, {"Backstep", 8}},
    {{"Depth", 2}, {"Deviation", 50}, {"Backstep", 5}},
    {{"Depth", 30}},
};

// The zigzag as its definition reads, step by step over plain arrays, every
// leg drawn in full as it comes: the reference for the module, which draws
// only what changed. A period whose colour was never set reads as `kGreen`,
// the series colour.
class ReferenceZigZag {
public:
    ReferenceZigZag(const PriceData& bars, int depth, int backstep, double deviation)
        : bars_(bars), depth_(depth), backstep_(backstep), deviation_(deviation) {}

    void update(int p) {
        grow(bars_.size());
        const int c = p - 1;
        if (c == last_) return;
        if (c < last_) {
            last_low_.reset();
            last_high_.reset();
            count_ = 0;
        }
        last_ = c;
        if (c < depth_) return;
        mark(low_map_, last_low_, bars_.low(), c, false);
        mark(high_map_, last_high_, bars_.high(), c, true);
        scan(c);
    }

    std::vector<double> out;
    std::vector<Color> colors;
    std::vector<int> bookmarks;

private:
    void grow(int n) {
        for (auto* v : {&high_map_, &low_map_, &mode_, &price_, &out}) v->resize(static_cast<std::size_t>(n), kNoValue);
        colors.resize(static_cast<std::size_t>(n), kGreen);
    }
    static double at(const std::vector<double>& map, int i) {
        const double v = map[static_cast<std::size_t>(i)];
        return std::isnan(v) ? 0 : v;
    }
    void mark(std::vector<double>& map, std::optional<double>& last, const Series& price, int c, bool highs) {
        double v = price[c];
        for (int i = c - depth_ + 1; i <= c; ++i) v = highs ? std::max(v, price[i]) : std::min(v, price[i]);
        bool candidate = false;
        if (last != v) {
            last = v;
            if (std::fabs(price[c] - v) <= deviation_) {
                candidate = true;
                for (int i = c - 1; i >= std::max(c - backstep_ + 1, 0); --i) {
                    const double m = at(map, i);
                    if (m != 0 && (highs ? m < v : m > v)) map[static_cast<std::size_t>(i)] = 0;
                }
            }
        }
        map[static_cast<std::size_t>(c)] = candidate && price[c] == v ? v : 0;
    }
    void draw(int a, int b, double va, double vb, bool falls) {
        const Color color = falls ? kRed : kGreen;
        for (int t = a; t <= b; ++t) {
            out[static_cast<std::size_t>(t)] = t == a ? va : t == b ? vb : va + (vb - va) * (t - a) / (b - a);
            colors[static_cast<std::size_t>(t)] = color;
        }
        colors[static_cast<std::size_t>(a)] = falls ? kGreen : kRed;
    }
    void set_peak(int i, double price, int state) {
        if (bookmarks.size() < static_cast<std::size_t>(count_)) bookmarks.resize(static_cast<std::size_t>(count_), -1);
        bookmarks[static_cast<std::size_t>(count_ - 1)] = i;
        mode_[static_cast<std::size_t>(i)] = state;
        price_[static_cast<std::size_t>(i)] = price;
    }
    void scan(int c) {
        int cur = -1, prev = -1, state = 0, start = depth_;
        double cur_price = 0;
        if (count_ >= 4) {
            cur = bookmarks[static_cast<std::size_t>(count_ - 4)];
            cur_price = price_[static_cast<std::size_t>(cur)];
            state = static_cast<int>(mode_[static_cast<std::size_t>(cur)]);
            prev = count_ >= 5 ? bookmarks[static_cast<std::size_t>(count_ - 5)] : -1;
            count_ -= 3;
            start = cur;
        } else {
            count_ = 0;
        }
        for (int i = start; i <= c; ++i) {
            const double high = at(high_map_, i), low = at(low_map_, i);
            if (state == 0 && (high != 0 || low != 0)) {
                state = high != 0 ? -1 : 1;
                cur = i;
                cur_price = high != 0 ? high : low;
                ++count_;
                set_peak(i, cur_price, state);
            } else if (state == 1 && low != 0 && low < cur_price) {
                if (prev >= 0)
                    draw(prev, i, price_[static_cast<std::size_t>(prev)], low,
                         price_[static_cast<std::size_t>(prev)] > low);
                cur = i;
                cur_price = low;
                set_peak(i, low, state);
            } else if (state == -1 && high != 0 && high > cur_price) {
                if (prev >= 0) draw(prev, i, price_[static_cast<std::size_t>(prev)], high, false);
                cur = i;
                cur_price = high;
                set_peak(i, high, state);
            } else if ((state == 1 && high != 0 && low == 0) || (state == -1 && low != 0 && high == 0)) {
                // A turn up is drawn in the up colour whatever its prices; a turn down by its direction.
                const double to = state == 1 ? high : low;
                draw(cur, i, cur_price, to, state == -1 && cur_price > to);
                prev = cur;
                state = -state;
                cur = i;
                cur_price = to;
                ++count_;
                set_peak(i, to, state);
            }
        }
        bookmarks.resize(std::min(bookmarks.size(), static_cast<std::size_t>(count_)));
        const int first_peak = bookmarks.empty() ? -1 : bookmarks.front();
        for (int t = start; t < first_peak; ++t) out[static_cast<std::size_t>(t)] = kNoValue;
        for (int t = std::max(cur + 1, start); t <= c; ++t) out[static_cast<std::size_t>(t)] = kNoValue;
    }

    const PriceData& bars_;
    int depth_, backstep_;
    double deviation_;
    std::vector<double> high_map_, low_map_, mode_, price_;
    std::optional<double> last_low_, last_high_;
    int last_ = -1, count_ = 0;
};

// The module's output, colours and bookmarks, bit for bit those of the reference.
::testing::AssertionResult same_as_reference(const HostedInstance& in, const ReferenceZigZag& reference) {
    const OutputSeries& out = in.main();
    for (int t = 0; t < out.size(); ++t) {
        if (std::bit_cast<std::uint64_t>(out[t]) !=
            std::bit_cast<std::uint64_t>(reference.out[static_cast<std::size_t>(t)]))
            return ::testing::AssertionFailure()
                   << "value at " << t << ": " << out[t] << " vs " << reference.out[static_cast<std::size_t>(t)];
        if (!(out.color_at(t) == reference.colors[static_cast<std::size_t>(t)]))
            return ::testing::AssertionFailure() << "colour at " << t;
    }
    if (out.bookmarks() != reference.bookmarks) return ::testing::AssertionFailure() << "bookmarks";
    return ::testing::AssertionSuccess();
}

// Sample bars, and the same rounded to a coarse tick so that highs and lows
// often tie, which decides between marks, extensions and turns at one period.
std::shared_ptr<PriceData> coarse_bars(int count, std::uint64_t seed, double tick) {
    const auto fine = sample_bars(count, seed);
    std::vector<std::vector<double>> rows;
    for (int p = 0; p < fine->size(); ++p) {
        const double h = std::round(fine->high()[p] / tick) * tick, l = std::round(fine->low()[p] / tick) * tick;
        rows.push_back({(h + l) / 2, h, l, (h + l) / 2});
    }
    return testing::bars(rows);
}

TEST(ZigZag, EveryUpdateLeavesWhatDrawingEachLegInFullLeaves) {
    struct Setting {
        int depth, deviation, backstep;
    };
    const Setting settings[] = {{12, 5, 3}, {3, 5, 1}, {5, 5, 8}, {2, 50, 5}, {1, 1, 2}, {30, 5, 3}};
    for (const auto& source : {sample_bars(1200, 3), coarse_bars(1200, 5, 0.002)}) {
        for (const Setting& setting : settings) {
            SCOPED_TRACE("Depth " + std::to_string(setting.depth) + ", Backstep " + std::to_string(setting.backstep));
            auto live = PriceData::bars(source->info(), true);
            Engine engine;
            HostedInstance& in = engine.create(
                "ZIGZAG", live,
                {{"Depth", setting.depth}, {"Deviation", setting.deviation}, {"Backstep", setting.backstep}});
            ASSERT_TRUE(in.recalculate());
            ReferenceZigZag reference(*live, setting.depth, setting.backstep,
                                      setting.deviation * live->info().pip_size);
            for (int p = 0; p < source->size(); ++p) {
                live->append(Bar{source->date(p), source->open()[p], source->high()[p], source->low()[p],
                                 source->close()[p], 1});
                ASSERT_TRUE(in.new_period());
                reference.update(p);
                ASSERT_TRUE(same_as_reference(in, reference)) << "after period " << p;
                // Now and then the host computes again from an earlier period, which starts the scans over.
                if (p % 97 == 96) {
                    const int from = p - 1 - (p * 7919) % 60;
                    in.request_recompute(from);
                    ASSERT_TRUE(in.last_period_changed());
                    for (int q = from; q <= p; ++q) reference.update(q);
                    ASSERT_TRUE(same_as_reference(in, reference)) << "after the recompute from " << from;
                }
            }
            // A full recalculation over the whole history ends as the reference's.
            ASSERT_TRUE(in.recalculate());
            ReferenceZigZag fresh(*live, setting.depth, setting.backstep, setting.deviation * live->info().pip_size);
            for (int p = 0; p < live->size(); ++p) fresh.update(p);
            EXPECT_TRUE(same_as_reference(in, fresh));
        }
    }
}

// Where two instances' outputs first differ: the bookmarks, a value, or a
// colour (also where no value is shown); empty where they do not.
std::string first_difference(const HostedInstance& a, const HostedInstance& b) {
    const OutputSeries &x = a.main(), &y = b.main();
    if (x.bookmarks() != y.bookmarks()) return "the bookmarks";
    if (x.size() != y.size()) return "the length";
    for (int p = 0; p < x.size(); ++p) {
        if (std::bit_cast<std::uint64_t>(x[p]) != std::bit_cast<std::uint64_t>(y[p]))
            return "the value at " + std::to_string(p);
        if (!(x.color_at(p) == y.color_at(p))) return "the colour at " + std::to_string(p);
    }
    return "";
}

TEST(ZigZag, AFullRecalculationStartsTheCountOfPeaksOverAndEndsAsAFreshInstance) {
    // An instance that ran once is recalculated over the same bars: its first
    // update is for an earlier period than its last, so it counts its peaks
    // from none again, and every scan runs as in a fresh instance's run: the
    // same legs, bookmarks and colours, bit for bit.
    for (const auto& data : {sample_bars(600, 2), sample_bars(600, 3), coarse_bars(600, 5, 0.002)}) {
        for (std::size_t setting = 0; setting < kZigZagSettings.size(); ++setting) {
            SCOPED_TRACE("setting " + std::to_string(setting));
            Engine engine;
            const HostedInstance& fresh = run(engine, "ZIGZAG", data, kZigZagSettings[setting]);
            ASSERT_GE(fresh.main().bookmarks().size(), 5u) << "too few peaks for a rewind";
            auto& again = run(engine, "ZIGZAG", data, kZigZagSettings[setting]);
            ASSERT_TRUE(again.recalculate());
            EXPECT_EQ(first_difference(again, fresh), "");
        }
    }
}

TEST(ZigZag, LegsJoinAlternatingHighsAndLowsColouredByDirection) {
    auto data = sample_bars(3000, 1);
    for (std::size_t setting = 0; setting < kZigZagSettings.size(); ++setting) {
        SCOPED_TRACE("setting " + std::to_string(setting));
        Engine engine;
        auto& in = run(engine, "ZIGZAG", data, kZigZagSettings[setting]);
        const OutputSeries& out = in.main();
        const std::vector<int>& peaks = out.bookmarks();
        ASSERT_GT(peaks.size(), 20u);
        std::optional<bool> was_high;
        for (std::size_t k = 0; k < peaks.size(); ++k) {
            const int p = peaks[k];
            ASSERT_GE(p, 0) << "bookmark " << k + 1;
            if (k) {
                ASSERT_GT(p, peaks[k - 1]) << "bookmark " << k + 1;
            }
            const bool high = out[p] == data->high()[p];
            ASSERT_TRUE(high || out[p] == data->low()[p]) << "peak at " << p << " is neither the high nor the low";
            if (was_high) {
                EXPECT_NE(high, *was_high) << "two highs or two lows in a row at " << p;
            }
            was_high = high;
            if (!k) continue;
            // The leg from the peak before: a straight line, in the colour of its direction.
            const int a = peaks[k - 1];
            const Color color = out[p] > out[a] ? kGreen : kRed;
            for (int t = a + 1; t <= p; ++t) {
                ASSERT_NEAR(out[t], out[a] + (out[p] - out[a]) * (t - a) / (p - a), 1e-12) << t;
                ASSERT_EQ(out.color_at(t), color) << t;
            }
        }
        for (int t = 0; t < peaks.front(); ++t)
            ASSERT_FALSE(out.has_value(t)) << "drawn before the first peak at " << t;
        for (int t = peaks.back() + 1; t < out.size(); ++t)
            ASSERT_FALSE(out.has_value(t)) << "drawn past the newest peak at " << t;
    }
}

}  // namespace
}  // namespace barwise
