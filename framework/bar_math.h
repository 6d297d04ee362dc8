#pragma once

#include <algorithm>
#include <cmath>

#include "framework/branchless.h"
#include "framework/price_source.h"
#include "framework/series_math.h"

// Helpers over the bars of a bar source.
namespace barwise {

// The true range of bar p, which needs the bar before it: the largest of
// |H - L|, |H - previous close| and |L - previous close|.
template <Choice how = Choice::Branch>
inline double true_range(const PriceSource& bars, int p) {
    const double h = bars.high().values()[p], l = bars.low().values()[p], previous_close = bars.close().values()[p - 1];
        // std::max of the three (the first of equal ones); over a run, without a branch.
    const double range = std::fabs(h - l), up = std::fabs(h - previous_close), down = std::fabs(l - previous_close);
    const double larger = choose<how>(range < up, up, range);
    return choose<how>(larger < down, down, larger);
}

// Where the close of the window's last bar lies in the window's high-low
// range: C - lowest low and highest high - lowest low.
struct CloseInRange {
    double numerator, range;
};
CloseInRange close_in_range(const PriceSource& bars, Range r);
// The same from the close and the window's extremes.
inline CloseInRange close_in_range(double close, const MinMax& extremes) {
    return CloseInRange{close - extremes.min.value, extremes.max.value - extremes.min.value};
}

// numerator / range x 100, and 50 when the range is 0.
inline double percent_of_range(double numerator, double range) { return range > 0 ? numerator / range * 100 : 50; }

}  // namespace barwise
