/*
 * Creates an output series in a declared style: colour is passed at creation, then the whole
 * triplet is applied.
 */
#include "framework/instance.h"

#include "framework/conventions.h"

namespace barwise {

OutputSeries& Instance::create_styled_output(std::string identifier, DrawKind kind, std::string full_name,
                                             std::string label, const StyleIds& style, int first_period,
                                             int extent) {
    // The std::get inside param_color throws if style.color names a non-colour parameter.
    OutputSeries& series = create_output(std::move(identifier), kind, std::move(full_name), std::move(label),
                                         param_color(style.color), first_period, extent);
    apply_style(series, parameters(), style);
    return series;
}

}  // namespace barwise
