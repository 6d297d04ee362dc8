#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace barwise {

// A colour as the host draws it: red, green and blue from 0 to 255.
struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    friend bool operator==(const Color&, const Color&) = default;
};

// The host's candle colours, which some modules take as defaults.
inline constexpr Color kHostUpCandleColor{0, 128, 0};
inline constexpr Color kHostDownCandleColor{255, 0, 0};
// The colour the host draws its labels in.
inline constexpr Color kHostLabelColor{0, 0, 0};

// "#rrggbb", lower case.
std::string to_hex(Color c);

// Accepts "#rrggbb" or "r,g,b"; nothing on anything else.
std::optional<Color> parse_color(std::string_view text);

}  // namespace barwise
