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

// One row of a table of cases: an indicator over ticks with some parameters,
// and its main output from `first` to the end (kNoValue where it writes none).
struct MainOutputCase {
    const char* what;
    const char* id;
    std::map<std::string, ParamValue> params;
    std::vector<double> prices;
    int first;
    std::vector<double> expected;
};

// Runs each case: the output begins at `first`, holds nothing just before it,
// and matches every expected value to within 1e-12.
void expect_main_output(const std::vector<MainOutputCase>& cases);

// Creates a root instance and runs a full recalculation; fails the test when the instance stops.
HostedInstance& run(Engine& engine, std::string_view id, std::shared_ptr<PriceData> data,
                    const std::map<std::string, ParamValue>& parameters = {});

// An engine with every registered module but `id`.
std::unique_ptr<Engine> engine_without(std::string_view id);

// An engine with every registered module, where the choice `parameter` of `id`
// also takes `stored`, a value the module does not list (as a value kept from
// another version of it would reach the module).
std::unique_ptr<Engine> engine_with_unlisted_choice(std::string_view id, std::string parameter, std::string stored);

}  // namespace barwise::testing
