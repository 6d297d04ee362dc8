/*
 * Declares the style and level parameters of the K and D lines, then turns the chosen values into
 * the drawn look. Both functions go through the same two StyleIds, so the identifiers declared are
 * the ones read back.
 */
#include "framework/stochastic_lines.h"

#include "framework/conventions.h"

namespace barwise {
namespace {
constexpr StyleIds kKStyle{kStochasticKColor, "widthFirst", "styleFirst"};
constexpr StyleIds kDStyle{kStochasticDColor, "widthSecond", "styleSecond"};
}  // namespace

void declare_stochastic_lines(Declaration& d) {
    d.add_group(kStyleGroup);
    declare_style(d, named_line("param_K_line_name", "param_K_line_desc"), kKStyle, Color{0, 255, 0});
    declare_style(d, named_line("param_D_line_name", "param_D_line_desc"), kDStyle, Color{255, 0, 0});
    declare_overbought_oversold(d, 80, 20, 0, 100);
}

void style_stochastic_lines(OutputSeries& k, OutputSeries& d, const ParameterSet& parameters) {
    apply_style(k, parameters, kKStyle);
    apply_style(d, parameters, kDStyle);
    k.set_precision(2);
    d.set_precision(2);
    d.add_level(0);
    // With the defaults D gets the levels 0, 20, 80 and 100, in that order.
    add_styled_level(d, parameters, std::get<int>(parameters.value("oversold")));
    add_styled_level(d, parameters, std::get<int>(parameters.value("overbought")));
    d.add_level(100);
}

}  // namespace barwise
