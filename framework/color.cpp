/*
 * Converts colours to and from text. Parsing splits the text into three parts, and each goes
 * through component and parse_int, so one bad part rejects the whole colour.
 */
#include "framework/color.h"

#include <charconv>
#include <cstdio>

namespace barwise {

std::string to_hex(Color c) {
    // Seven characters and the terminating null: a component of at most 255 never needs more than
    // two hex digits.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
    return text;
}

namespace {

std::optional<int> parse_int(std::string_view text, int base) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // from_chars stops at the first character it cannot use, so the end check is what rejects
    // "12x". It skips no leading spaces either, hence "1, 2, 3" is refused.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<std::uint8_t> component(std::string_view text, int base) {
    auto value = parse_int(text, base);
    if (!value || *value < 0 || *value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(*value);
}

}  // namespace

std::optional<Color> parse_color(std::string_view text) {
    if (text.size() == 7 && text[0] == '#') {
        auto r = component(text.substr(1, 2), 16);
        auto g = component(text.substr(3, 2), 16);
        auto b = component(text.substr(5, 2), 16);
        if (r && g && b) return Color{*r, *g, *b};
        return std::nullopt;
    }
    auto first = text.find(',');
    // A missing first comma passes npos on, so the one check below covers both commas.
    auto second = first == std::string_view::npos ? first : text.find(',', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto r = component(text.substr(0, first), 10);
    auto g = component(text.substr(first + 1, second - first - 1), 10);
    // Takes all that is left: in "1,2,3,4" this part is "3,4", which fails to parse as a whole.
    auto b = component(text.substr(second + 1), 10);
    if (r && g && b) return Color{*r, *g, *b};
    return std::nullopt;
}

}  // namespace barwise
