#pragma once

#include "framework/declaration.h"
#include "framework/texts.h"

// What AO and AC declare alike: the fast and slow periods of AO and the two
// colours of their histograms.
namespace barwise {

// The group "Calculation" with FM and SM, then what `between` adds (AC's M),
// then the group "Style" with GO_color and RO_color.
void declare_awesome_oscillator(Declaration& d, void (*between)(Declaration&) = nullptr);

inline constexpr std::string_view kRiseColor = "GO_color";
inline constexpr std::string_view kFallColor = "RO_color";

// The texts of FM, SM and the two colours, under AO's and AC's own.
const TextTable& awesome_oscillator_texts();

}  // namespace barwise
