/*
 * Takes the window's extremes from min_max and leaves the subtraction to the inline overload.
 */
#include "framework/bar_math.h"

#include <algorithm>
#include <cmath>

namespace barwise {

CloseInRange close_in_range(const PriceSource& bars, Range r) {
    return close_in_range(bars.close()[r.last], min_max(bars, r));
}


}  // namespace barwise
