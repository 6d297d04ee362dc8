#pragma once

#include <array>
#include <string>
#include <string_view>

#include "framework/declaration.h"
#include "framework/texts.h"

// What ALLIGATOR and GATOR declare and read alike: the periods and the shift
// of the jaw, the teeth and the lips, and the average method.
namespace barwise {

// The group "Calculation": JawN, JawS, TeethN, TeethS, LipsN, LipsS, MTH.
void declare_alligator_calculation(Declaration& d);

// Their identifiers, in declaration order.
inline constexpr std::array<std::string_view, 7> kAlligatorCalculation{"JawN",  "JawS",  "TeethN", "TeethS",
                                                                       "LipsN", "LipsS", "MTH"};

// An average over the median price, written forward by `shift` periods.
struct AlligatorLine {
    int periods = 0, shift = 0;
};
struct AlligatorCalculation {
    AlligatorLine jaw, teeth, lips;
    std::string method;
};
AlligatorCalculation alligator_calculation(const ParameterSet& parameters);

// identifier "(" source ", " JawN "(" JawS ")," TeethN "(" TeethS ")," LipsN
// "(" LipsS ")," before_method MTH ")".
std::string alligator_name(std::string_view identifier, std::string_view source, const AlligatorCalculation& c,
                           std::string_view before_method);

// The texts of the calculation parameters, under ALLIGATOR's and GATOR's own.
const TextTable& alligator_texts();

}  // namespace barwise
