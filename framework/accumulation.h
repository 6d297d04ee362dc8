#pragma once

#include "framework/declaration.h"
#include "framework/texts.h"

// What the accumulation/distribution family declares alike: the choice of the
// AD method and, for CHO and CMF, the histogram colours above and below zero.
namespace barwise {

// "CS" the classic per-bar value, "CI" its running sum, "TS" the running sum
// of the open-to-close move; default "CI". `id` is `Method` in AD itself and
// `ADMethod` where another indicator passes it to its nested AD.
void declare_ad_method(Declaration& d, std::string_view id);

// Per-bar values: "CS" alone; every other stored value accumulates.
inline constexpr std::string_view kAdPerBar = "CS";
inline constexpr std::string_view kAdOpenToClose = "TS";

// clrHU (a histogram bar above zero) and clrHD (at or below zero), named-line keys.
void declare_zero_colors(Declaration& d);
inline constexpr std::string_view kAboveZeroColor = "clrHU";
inline constexpr std::string_view kAtOrBelowZeroColor = "clrHD";

// The texts of `ADMethod` and of the two colours, under CHO's and CMF's own.
const TextTable& accumulation_texts();

}  // namespace barwise
