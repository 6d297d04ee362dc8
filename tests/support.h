#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/declaration.h"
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

// Bit-for-bit comparison: NaN (no value) equals NaN, and 0.0 differs from -0.0.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// Values and colours at every period, bit for bit.
void expect_same_series(const Series& a, const Series& b, const std::string& what);
// Markers: the same at every period, prices bit for bit; `period` is where they first differ.
bool same_markers(const TextMarkerOutput& a, const TextMarkerOutput& b, int& period);
// Every output (values, colours, bookmarks, breaks), marker output, chart line and
// label, internal series and nested instance of two instances, bit for bit.
void expect_same_instance(const HostedInstance& a, const HostedInstance& b, const std::string& what);

// An engine with every registered module but `id`.
std::unique_ptr<Engine> engine_without(std::string_view id);

// An engine with every registered module, where the choice `parameter` of `id`
// also takes `stored`, a value the module does not list (as a value kept from
// another version of it would reach the module).
std::unique_ptr<Engine> engine_with_unlisted_choice(std::string_view id, std::string parameter, std::string stored);

}  // namespace barwise::testing

namespace barwise::testing {

// The text of a resource key as the module's declaration looks it up; with a
// filler, the key is a format whose placeholder holds the text of the filler.
struct TextKey {
    std::string_view key;
    std::string_view filler = {};
};

// One parameter as a declaration table lists it.
struct DeclaredParameter {
    std::string_view group;
    std::string_view id;
    ParameterKind kind;
    ParamValue value;
    std::optional<double> minimum, maximum;
    TextKey label, description;
    ParameterFlag flag = ParameterFlag::None;
    std::vector<std::pair<TextKey, std::string_view>> alternatives = {};  // shown text, stored value
};
using DeclaredParameters = std::vector<DeclaredParameter>;
DeclaredParameters operator+(DeclaredParameters a, const DeclaredParameters& b);

// A style triplet under "Style" (colour, width 1 to 5, line style solid and
// flagged), leaving out what `ids` leaves empty. Named-line keys: labels from
// the "R_..._of_PARAM_name" formats filled with L, descriptions filled with M.
DeclaredParameters named_style(StyleIds ids, Color color, std::string_view l, std::string_view m);
// Single-line keys: the generic "R_line_..._name" labels, descriptions filled with L.
DeclaredParameters single_style(StyleIds ids, Color color, std::string_view l);

// Name and description from "name" and "description", the source, the placement and the group tag.
void expect_identity(const Declaration& d, SourceKind source, Placement placement, std::string_view group);
// Exactly these parameters, in this order.
void expect_parameters(const Declaration& d, const DeclaredParameters& expected);

}  // namespace barwise::testing
