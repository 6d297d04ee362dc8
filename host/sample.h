#pragma once

#include <cstdint>
#include <memory>

#include "framework/price_source.h"

namespace barwise {

// A deterministic series of hourly EUR/USD-like bars with volume, from
// 2024-01-01 (or the given OLE date) on, weekends left out: the same numbers
// on every machine.
std::shared_ptr<PriceData> sample_bars(int count = 3000, std::uint64_t seed = 1, double start = 45292);

}  // namespace barwise
