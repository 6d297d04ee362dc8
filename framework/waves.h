#pragma once

#include <string>
#include <vector>

#include "framework/declaration.h"
#include "framework/parameters.h"
#include "framework/texts.h"

// What the wave oscillator, the wave trend and the wave count share.
namespace barwise {

// The texts of the keys declared here, the base of each wave module's table.
const TextTable& wave_texts();

// FastN (5) and SlowN (35), each 2 to 1000.
void declare_fast_slow(Declaration& d);

// The group "Calculation" of the wave trend and count: Trigger (70), Period
// (20), then FastN and SlowN.
void declare_wave_calculation(Declaration& d);

// The positional values of the oscillator the trend and the count nest: their
// FastN and SlowN over the median price, with simple averages.
std::vector<ParamValue> nested_oscillator_values(const ParameterSet& parameters);

// identifier(source, Trigger, Period, FastN, SlowN), with ", " between them.
std::string wave_name(std::string_view identifier, const std::string& source, const ParameterSet& parameters);

}  // namespace barwise
