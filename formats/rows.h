#pragma once

#include <optional>
#include <string>

#include "framework/price_source.h"
#include "host/engine.h"

namespace barwise {

// Rows: every period of the data and every period an extent adds past the newest.
int row_count(const HostedInstance& instance, const PriceData& data);

// The date of a period; past the newest period, the following candles of the
// bar size (trading days only below a week); none for ticks.
std::optional<double> period_date(const PriceData& data, int period);

// A column put before a row's own: the feed of many instruments names each
// row's instrument this way ("instrument" and "EUR/USD").
struct RowLabel {
    std::string column, value;
};

}  // namespace barwise
