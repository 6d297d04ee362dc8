#include "framework/bar_math.h"

#include <algorithm>
#include <cmath>

namespace barwise {

double true_range(const PriceSource& bars, int p) {
    const double h = bars.high()[p], l = bars.low()[p], previous_close = bars.close()[p - 1];
    return std::max({std::fabs(h - l), std::fabs(h - previous_close), std::fabs(l - previous_close)});
}

CloseInRange close_in_range(const PriceSource& bars, Range r) {
    return close_in_range(bars.close()[r.last], min_max(bars, r));
}

double percent_of_range(double numerator, double range) { return range > 0 ? numerator / range * 100 : 50; }

}  // namespace barwise
