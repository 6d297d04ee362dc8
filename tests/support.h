#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/price_source.h"
#include "host/engine.h"

namespace barwise::testing {

// A tick source over the given values, one period a day.
std::shared_ptr<PriceData> ticks(const std::vector<double>& values, std::string name = "X");

// A bar source; each bar {open, high, low, close, volume}, one period an hour.
std::shared_ptr<PriceData> bars(const std::vector<std::vector<double>>& rows, std::string name = "X");

// The values of a series from `from` to its end; no value reads as NaN.
std::vector<double> values(const Series& s, int from = 0);

// Creates a root instance and runs a full recalculation; fails the test when the instance stops.
HostedInstance& run(Engine& engine, std::string_view id, std::shared_ptr<PriceData> data,
                    const std::map<std::string, ParamValue>& parameters = {});

}  // namespace barwise::testing
