#pragma once

#include <bit>
#include <cstdint>

namespace barwise {

// `when ? a : b`, both computed and one kept without a branch: for choices
// that follow the data (a rise or a fall, a move or none), where a branch is
// mispredicted at every other period. The same bits as the conditional.
inline double choose(bool when, double a, double b) {
    const std::uint64_t keep_a = 0 - static_cast<std::uint64_t>(when);
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & keep_a) |
                                 (std::bit_cast<std::uint64_t>(b) & ~keep_a));
}

}  // namespace barwise
