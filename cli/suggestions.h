#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/engine.h"

namespace barwise::cli {

// The words among `known` that a mistyped `typed` is a slip away from (a
// letter missing, extra, wrong or two swapped; in any case), nearest first.
std::vector<std::string> near_words(std::string_view typed, const std::vector<std::string>& known);

// The indicators an identifier the registry does not know may have meant:
// those whose name it abbreviates or names ("SMA", "stochastic", "bolinger"),
// then those whose identifier it is a slip away from ("MCAD"); a few at most.
std::vector<const Declaration*> near_indicators(const Engine& engine, std::string_view typed);

// "A, B or C".
std::string joined_with_or(const std::vector<std::string>& words);

}  // namespace barwise::cli
