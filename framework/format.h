#pragma once

#include <string>

namespace barwise {

// A real as instance names and text output show it: at most 14 significant
// digits, no trailing zeros, no decimal point when whole (2, 0.02).
std::string format_real(double value);

// The shortest text that reads back as exactly the same double.
std::string format_round_trip(double value);

}  // namespace barwise
