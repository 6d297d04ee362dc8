// The modules that keep running windows against their definitions written
// with the direct window formulas of framework/series_math.h, over a million
// bars of a random walk and of a trend: within 1e-10, relative, or absolute
// near 0 on the output's own scale (100 for the oscillators in percent);
// extremes and what follows from them exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <random>

#include "framework/bar_math.h"
#include "framework/series_math.h"
#include "tests/support.h"

namespace barwise {
namespace {

// A running window carries its rounding from one period to the next, so a million steps give drift
// room to grow past 1e-10.
constexpr int kBars = 1'000'000;

// Bars around a path of closes: each opens at the close before it and reaches
// a little beyond both.
std::shared_ptr<PriceData> bars_along(const std::vector<double>& closes) {
    auto data = PriceData::bars(SourceInfo{}, true);
    // The fixed seed gives the same reaches on each run, so a failure can be repeated.
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> reach(0, 0.2);
    for (std::size_t p = 0; p < closes.size(); ++p) {
        // Bar 0 has no close before it and opens at its own close.
        const double o = p ? closes[p - 1] : closes[p], c = closes[p];
        // Dates advance by 1/24 of a day. The braces evaluate left to right, so the high takes its
        // random reach before the low does.
        data->append(Bar{45000 + static_cast<double>(p) / 24, o, std::max(o, c) + reach(random),
                         std::min(o, c) - reach(random), c, 100});
    }
    return data;
}

// The walk has no floor, so a path may go below 0.
std::vector<double> random_walk() {
    std::mt19937_64 random(23);
    std::uniform_real_distribution<double> step(-0.5, 0.5);
    // Braces make one element with the value 100; parentheses would make a hundred zeros.
    std::vector<double> x{100};
    while (static_cast<int>(x.size()) < kBars) x.push_back(x.back() + step(random));
    return x;
}

std::vector<double> trend() {
    std::vector<double> x;
    // The slope, 0.01 + 0.03 cos(0.1 p), turns negative in part of each cycle, so windows see
    // falls as well as rises while the level climbs to about 10,050.
    for (int p = 0; p < kBars; ++p) x.push_back(50 + 0.01 * p + 0.3 * std::sin(p * 0.1));
    return x;
}

// A series to hold a reference's intermediate values.
Series series_of(const PriceData& data) {
    Series s("reference", 0);
    s.resize(data.size());
    return s;
}

using Reference = std::function<double(const PriceData&, int)>;

// The reference is a factory, not the definition itself: each run gets a fresh closure, so the
// state of a recursive definition never leaks from one path to the next.
struct Case {
    const char* id;
    std::map<std::string, ParamValue> params;
    const char* output;
    // The output at p from the bars, by the definition; called for every period
    // from the output's first, in order (so a recursive definition may keep its state).
    std::function<Reference()> reference;
    bool exact = false;
    double scale = 1;  // of the output: near 0, the tolerance is 1e-10 of it
};

// What the ratio-of-sums and extreme-based definitions share.
double percent_k(const PriceData& d, int p, int k) {
    // The window is the k periods ending at p, so p must be at least k - 1.
    const MinMax m = min_max(PriceSource(d), last_n(p, k));
    return percent_of_range(d.close()[p] - m.min.value, m.max.value - m.min.value);
}

// The numbers inside each definition repeat the parameters beside it: a changed N must be changed
// in both places.
std::vector<Case> cases() {
    return {
        {"MVA", {{"N", 20}}, "MVA", [] { return [](const PriceData& d, int p) { return average(d.close(), last_n(p, 20)); }; }},
        {"LWMA", {{"N", 14}}, "LWMA",
         [] { return [](const PriceData& d, int p) { return linear_weighted_average(d.close(), last_n(p, 14)); }; }},
        {"TMA", {{"N", 14}}, "TMA",
         [] {
             // Two windows of L = 8: the average of the averages.
             return [w = std::optional<Series>()](const PriceData& d, int p) mutable {
                 // Filled on the first call and reused afterwards, so one closure serves one set
                 // of bars only.
                 if (!w) {
                     w = series_of(d);
                     // Averages are set from period 8 on, so a window of 8 over them is complete
                     // from period 15.
                     for (int q = 8; q < d.size(); ++q) w->set(q, average(d.close(), last_n(q, 8)));
                 }
                 return average(*w, last_n(p, 8));
             };
         }},
        {"KAMA", {{"N", 14}}, "KAMA",
         [] {
             return [previous = 0.0](const PriceData& d, int p) mutable {
                 const Series& x = d.close();
                 // The close at 14 seeds the recursion. Were this period skipped, the average
                 // would start from 0 instead.
                 if (p == 14) return previous = x[p];
                 double path = 0;
                 for (int i = p - 13; i <= p; ++i) path += std::fabs(x[i] - x[i - 1]);
                 // The path has 14 moves, back to x[p - 14], but the net change spans 13: closes
                 // rising by 1 each give 13 / 14, not 1. A path of 0 gives 0 instead of 0 / 0.
                 const double efficiency = path != 0 ? std::fabs(x[p] - x[p - 13]) / path : 0;
                 // Efficiency from 0 to 1 moves the root from 0.0645 to 0.666; squared, the weight
                 // of the new close runs from about 0.0042 to 0.44.
                 const double root = efficiency * (0.666 - 0.0645) + 0.0645;
                 return previous = previous + root * root * (x[p] - previous);
             };
         }},
        {"VIDYA", {{"P", 9}}, "V",
         [] {
             return [previous = 0.0](const PriceData& d, int p) mutable {
                 const Series& x = d.close();
                 // The seed, as in KAMA, but at period 10 for a P of 9.
                 if (p == 10) return previous = x[p];
                 double rises = 0, falls = 0;
                 for (int i = p - 8; i <= p; ++i) {
                     const double move = x[i] - x[i - 1];
                     (move > 0 ? rises : falls) += std::fabs(move);
                 }
                 // 2 / (P + 1) times the net share of the moves: rises of 3 and falls of 1 give
                 // 0.2 x 0.5 = 0.1. Without moves the factor is 0 and the value before is kept.
                 const double factor = 2.0 / 10 * (rises + falls != 0 ? std::fabs(rises - falls) / (rises + falls) : 0);
                 return previous = factor * x[p] + (1 - factor) * previous;
             };
         }},
        {"CMO", {{"P", 9}}, "CMO",
         [] {
             return [](const PriceData& d, int p) {
                 double rises = 0, falls = 0;
                 for (int i = p - 8; i <= p; ++i) {
                     const double move = d.close()[i] - d.close()[i - 1];
                     (move > 0 ? rises : falls) += std::fabs(move);
                 }
                 // Rises of 3 and falls of 1 give 50; a window without moves gives 0.
                 return rises + falls == 0 ? 0 : (rises - falls) / (rises + falls) * 100;
             };
         }},
        {"REGRESSION", {{"N", 14}}, "Regression",
         [] { return [](const PriceData& d, int p) { return linear_regression_value(d.close(), last_n(p, 14)); }; }},
        {"BB", {{"N", 20}, {"Dev", 2.0}}, "TL",
         [] {
             return [](const PriceData& d, int p) {
                 return average(d.close(), last_n(p, 20)) + 2 * standard_deviation(d.close(), last_n(p, 20));
             };
         }},
        {"BB_PERCENTAGES", {{"N", 20}, {"Dev", 2.0}}, "Percentage",
         [] {
             return [](const PriceData& d, int p) {
                 const double m = average(d.close(), last_n(p, 20)), s = standard_deviation(d.close(), last_n(p, 20));
                 // The lower band maps to 0, the mean to 50 and the upper band to 100. The closes
                 // in the window must differ, or the width 4 s is 0.
                 return (d.close()[p] - (m - 2 * s)) / (4 * s) * 100;
             };
         },
         false, 100},
        {"CCI", {{"N", 14}}, "CCI",
         [] {
             return [](const PriceData& d, int p) {
                 // The distance from the mean cancels most digits: the mean is
                 // summed about the window's first value so that it keeps them.
                 const Series& x = d.typical();
                 double shifted = 0;
                 for (int i = p - 13; i <= p; ++i) shifted += x[i] - x[p - 13];
                 const double deviation = mean_deviation(x, last_n(p, 14));
                 // For 100, 101, ... 113 the shifted sum is 91, so the distance is 13 - 6.5 = 6.5;
                 // with a mean deviation of 3.5 the result is about 123.8.
                 return (x[p] - x[p - 13] - shifted / 14) / (deviation * 0.015);
             };
         },
         false, 100},
        {"ATR", {{"N", 14}}, "ATR",
         [] {
             return [](const PriceData& d, int p) {
                 double total = 0;
                 // A plain mean of 14 true ranges, with no recursive smoothing.
                 for (int i = p - 13; i <= p; ++i) total += true_range(PriceSource(d), i);
                 return total / 14;
             };
         }},
        {"DNC", {{"N", 20}}, "DU",
         [] { return [](const PriceData& d, int p) { return maximum(d.high(), last_n(p, 20)).value; }; }, true},
        {"DNC", {{"N", 20}, {"AC", false}}, "DN",
         [] { return [](const PriceData& d, int p) { return minimum(d.low(), last_n(p - 1, 20)).value; }; }, true},
        {"RLW", {{"N", 14}}, "RLW",
         [] {
             return [](const PriceData& d, int p) {
                 const MinMax m = min_max(PriceSource(d), last_n(p, 14));
                 // From -100 at the window's low to 0 at its high. The comparison is exact, so the
                 // order of operations matters: dividing before multiplying by 100 could change
                 // the last bit.
                 return 100 * (d.close()[p] - m.max.value) / (m.max.value - m.min.value);
             };
         },
         true},
        {"AROON", {{"N", 25}}, "DOWN",
         [] {
             return [](const PriceData& d, int p) {
                 // A low 5 periods back gives 20 / 25 x 100 = 80; one at p gives 100, the oldest
                 // in the window 4.
                 return static_cast<double>(25 - (p - minimum(d.low(), last_n(p, 25)).period)) / 25 * 100;
             };
         },
         true},
        {"SFK", {{"K", 5}, {"D", 3}}, "D",
         [] {
             return [](const PriceData& d, int p) {
                 // An average of three ratios, each weighing the same whatever its range.
                 return (percent_k(d, p - 2, 5) + percent_k(d, p - 1, 5) + percent_k(d, p, 5)) / 3;
             };
         }},
        {"STOCHASTIC", {{"K", 5}, {"SD", 3}, {"D", 3}, {"MVAT_K", std::string("FS")}}, "K",
         [] {
             return [](const PriceData& d, int p) {
                 // The sums are divided once, so wide ranges weigh more: 1 of 2, 1 of 2 and 9 of
                 // 10 give 11 / 14, about 78.6, where averaging the three percentages gives 63.3.
                 double numerators = 0, ranges = 0;
                 for (int i = p - 2; i <= p; ++i) {
                     const MinMax m = min_max(PriceSource(d), last_n(i, 5));
                     numerators += d.close()[i] - m.min.value;
                     ranges += m.max.value - m.min.value;
                 }
                 return percent_of_range(numerators, ranges);
             };
         }},
    };
}

void expect_definitions(const std::shared_ptr<PriceData>& data, const char* what) {
    Engine engine;
    for (const Case& c : cases()) {
        HostedInstance& in = testing::run(engine, c.id, data, c.params);
        const OutputSeries& out = in.output(c.output);
        Reference reference = c.reference();
        int failures = 0;
        // Periods go up one by one from the first, as the recursive references need. Five failures
        // end a case, so a broken window does not flood the log.
        for (int p = out.first_period(); p < data->size() && failures < 5; ++p) {
            const double expected = reference(*data, p), got = out[p];
            // A NaN on either side fails both comparisons, so it is reported and never passes as
            // equal.
            const bool ok = c.exact ? got == expected
                                    : std::fabs(got - expected) <= 1e-10 * std::max(std::fabs(expected), c.scale);
            if (!ok) {
                ++failures;
                ADD_FAILURE() << what << " " << c.id << "." << c.output << " at " << p << ": " << got << " vs "
                              << expected;
            }
        }
        // Neither in nor out may be used after this; the next case creates its own instance.
        engine.remove(in);
    }
}

TEST(WindowModules, FollowTheirDefinitionsOverAMillionBarsOfARandomWalk) {
    expect_definitions(bars_along(random_walk()), "random walk");
}

// At a level some 200 times the start, the spread within a window is tiny against its values,
// which is hard on deviations and distances from the mean.
TEST(WindowModules, FollowTheirDefinitionsOverAMillionBarsOfATrend) { expect_definitions(bars_along(trend()), "trend"); }

}  // namespace
}  // namespace barwise
