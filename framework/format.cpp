#include "framework/format.h"

#include <charconv>
#include <string>

namespace barwise {

std::string format_real(double value) {
    // As printf's "%.14g" writes it, without its locale look-ups (markers format prices per period).
    char text[40];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 14);
    (void)error;
    // Negative zero reads as 0. Tested on the characters rather than replaced in
    // a string: g++ 12 at -O2 with the sanitizers warns falsely (-Wrestrict)
    // of the replacement's copy.
    if (end - text == 2 && text[0] == '-' && text[1] == '0') return "0";
    return std::string(text, end);
}

std::string format_round_trip(double value) {
    char text[40];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    (void)error;
    return std::string(text, end);
}

}  // namespace barwise
