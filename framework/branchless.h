#pragma once

#include <bit>
#include <cstdint>

namespace barwise {

// How a choice that follows the data (a rise or a fall, a move or none) is
// made. With a branch for one period by itself (a newest-bar change, which
// meets the same choice again and again, so that the branch is predicted);
// without one over a run of periods, where a branch would be mispredicted at
// every other period. Either way the same bits.
enum class Choice { Branch, Bits };

// `when ? a : b`.
template <Choice how = Choice::Bits>
inline double choose(bool when, double a, double b) {
    if constexpr (how == Choice::Branch) {
        return when ? a : b;
    } else {
        const std::uint64_t keep_a = 0 - static_cast<std::uint64_t>(when);
        return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & keep_a) |
                                     (std::bit_cast<std::uint64_t>(b) & ~keep_a));
    }
}

}  // namespace barwise
