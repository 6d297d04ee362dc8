/*
 * Declares the periods, shifts and average method of three lines, reads them back as one
 * AlligatorCalculation and prints that as an instance name. The identifiers come from
 * kAlligatorCalculation, whose period and shift pairs both the declaring loop and the reader index
 * alike, so reordering that array changes both. The texts are found under keys made from the same
 * identifiers.
 */
#include "framework/alligator_lines.h"

#include "framework/conventions.h"

namespace barwise {

void declare_alligator_calculation(Declaration& d) {
    // Jaw, teeth, lips: the slowest average is moved furthest.
    constexpr AlligatorLine kDefaults[] = {{13, 8}, {8, 5}, {5, 3}};
    d.add_group(kCalculationGroup);
    // Entry 2i is the periods and entry 2i + 1 the shift of line i: i = 1 declares TeethN with 8
    // and TeethS with 5. Periods start at 1, but a shift may be 0, which leaves the line unmoved.
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string n(kAlligatorCalculation[2 * i]), s(kAlligatorCalculation[2 * i + 1]);
        d.add_integer(n, d.text("param_" + n + "_name"), d.text("param_" + n + "_description"), kDefaults[i].periods, 1,
                      300);
        d.add_integer(s, d.text("param_" + s + "_name"), d.text("param_" + s + "_description"), kDefaults[i].shift, 0,
                      300);
    }
    // Adds MTH last, with SMMA as its default.
    declare_average_method(d, AverageMethodList::AlligatorGator);
}

// The parameters must come from declare_alligator_calculation or match it in type, since std::get
// throws when the stored value is of another type.
AlligatorCalculation alligator_calculation(const ParameterSet& parameters) {
    auto line = [&](std::size_t i) {
        return AlligatorLine{std::get<int>(parameters.value(kAlligatorCalculation[2 * i])),
                             std::get<int>(parameters.value(kAlligatorCalculation[2 * i + 1]))};
    };
    return AlligatorCalculation{line(0), line(1), line(2), std::get<std::string>(parameters.value("MTH"))};
}

namespace {
// "13(8)": the periods, then the shift in parentheses.
std::string with_shift(const AlligatorLine& l) {
    return std::to_string(l.periods) + "(" + std::to_string(l.shift) + ")";
}
}  // namespace

// The space put before the jaw gives ", " after the source and plain "," elsewhere. With source X,
// the default values and an empty `before_method` the part in parentheses is X,
// 13(8),8(5),5(3),SMMA. The method appears as its stored value, not as its label.
std::string alligator_name(std::string_view identifier, std::string_view source, const AlligatorCalculation& c,
                           std::string_view before_method) {
    std::string jaw = " ", method(before_method);
    jaw += with_shift(c.jaw);
    method += c.method;
    return instance_name(identifier, ",", {source, jaw, with_shift(c.teeth), with_shift(c.lips), method});
}

const TextTable& alligator_texts() {
    static const TextTable table{
        {"param_JawN_name", "Jaw periods"},
        {"param_JawN_description", "The periods of the jaw's average"},
        {"param_JawS_name", "Jaw shift"},
        {"param_JawS_description", "How many periods the jaw is moved forward"},
        {"param_TeethN_name", "Teeth periods"},
        {"param_TeethN_description", "The periods of the teeth's average"},
        {"param_TeethS_name", "Teeth shift"},
        {"param_TeethS_description", "How many periods the teeth are moved forward"},
        {"param_LipsN_name", "Lips periods"},
        {"param_LipsN_description", "The periods of the lips' average"},
        {"param_LipsS_name", "Lips shift"},
        {"param_LipsS_description", "How many periods the lips are moved forward"},
        {"param_MTH_name", "Average method"},
        {"param_MTH_description", "The moving average of the median price each line uses"},
        {"string_alternative_MTH_MVA", "Simple"},
        {"string_alternative_MTH_EMA", "Exponential"},
        {"string_alternative_MTH_LWMA", "Linear weighted"},
        {"string_alternative_MTH_LSMA", "Least squares"},
        {"string_alternative_MTH_SMMA", "Smoothed"},
        {"string_alternative_MTH_Vidya1995", "Vidya (1995)"},
        {"string_alternative_MTH_Vidya1992", "Vidya (1992)"},
        {"string_alternative_MTH_Wilders", "Wilders"},
    };
    return table;
}

}  // namespace barwise
