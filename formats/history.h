#pragma once

#include <memory>
#include <string>

#include "framework/price_source.h"

namespace barwise {

// Reads the --history file: a CSV of bars of `bar_size` for the chart's
// instrument and price side, which the engine then hands to the instance that
// asks for such bars. Refused with an InputError: a file of another bar size,
// or one whose prices are not the chart's instrument's (where the two overlap
// in time the chart's closes must lie within the history's bars, allowing ten
// pips; where they do not, the chart must open within 10 % of the history's
// last close).
std::shared_ptr<PriceData> load_history(const std::string& path, const PriceData& chart, const std::string& bar_size,
                                        int day_offset, int week_offset);

}  // namespace barwise
