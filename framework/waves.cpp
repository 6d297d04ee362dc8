/*
 * Holds the parameter declarations, texts and naming that the wave modules have in common. The
 * identifiers declared here are the strings the value and name builders read back, so a renamed
 * one has to change in both places.
 */
#include "framework/waves.h"

#include "framework/conventions.h"

namespace barwise {

namespace {
// std::get throws std::bad_variant_access when the parameter holds a type other than int.
int integer(const ParameterSet& parameters, std::string_view id) { return std::get<int>(parameters.value(id)); }
}  // namespace

const TextTable& wave_texts() {
    static const TextTable table{
        {"param_FN_name", "Fast periods"},
        {"param_FN_description", "The number of periods of the fast average"},
        {"param_SN_name", "Slow periods"},
        {"param_SN_description", "The number of periods of the slow average"},
        {"param_Trigger_name", "Trigger"},
        {"param_Trigger_description", "The share of the window's largest swing, in percent, that reverses the trend"},
    };
    return table;
}

void declare_fast_slow(Declaration& d) {
    d.add_integer("FastN", d.text("param_FN_name"), d.text("param_FN_description"), 5, 2, 1000);
    d.add_integer("SlowN", d.text("param_SN_name"), d.text("param_SN_description"), 35, 2, 1000);
}

void declare_wave_calculation(Declaration& d) {
    d.add_group(kCalculationGroup);
    d.add_integer("Trigger", d.text("param_Trigger_name"), d.text("param_Trigger_description"), 70, 2, 1000);
    declare_periods(d, "Period", 20, 2, 1000);
    declare_fast_slow(d);
}

// The order matters, since the nested oscillator takes the values by position: 5, 35, "M2", "MVA"
// with the defaults.
std::vector<ParamValue> nested_oscillator_values(const ParameterSet& parameters) {
    return {integer(parameters, "FastN"), integer(parameters, "SlowN"), std::string("M2"), std::string("MVA")};
}

// With the defaults the numbers read 70, 20, 5, 35, the order in which declare_wave_calculation
// adds them.
std::string wave_name(std::string_view identifier, const std::string& source, const ParameterSet& parameters) {
    return instance_name(identifier, ", ",
                         {source, integer(parameters, "Trigger"), integer(parameters, "Period"),
                          integer(parameters, "FastN"), integer(parameters, "SlowN")});
}

}  // namespace barwise
