#include "framework/format.h"

#include <charconv>
#include <string>

namespace barwise {

std::string format_real(double value) {
    // As printf's "%.14g" writes it, without its locale look-ups (markers format prices per period).
    char text[40];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 14);
    (void)error;
    std::string s(text, end);
    if (s == "-0") s = "0";
    return s;
}

std::string format_round_trip(double value) {
    char text[40];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    (void)error;
    return std::string(text, end);
}

}  // namespace barwise
