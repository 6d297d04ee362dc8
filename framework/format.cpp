#include "framework/format.h"

#include <charconv>
#include <cstdio>
#include <string>

namespace barwise {

std::string format_real(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.14g", value);
    std::string s(text);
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
