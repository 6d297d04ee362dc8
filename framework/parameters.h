#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/color.h"

namespace barwise {

enum class ParameterKind { Integer, Real, Boolean, Choice, Color };

// A parameter's value: int, double, bool, the stored value of a choice, or a colour.
using ParamValue = std::variant<int, double, bool, std::string, Color>;

enum class ParameterFlag { None, LineStyle, PlainLineStyle, BarSize };

struct Alternative {
    std::string shown, description, stored;
};

struct Parameter {
    std::string identifier;
    ParameterKind kind = ParameterKind::Integer;
    std::string label, description;
    std::string group;  // title of the parameter group it is listed under; empty for none
    ParamValue default_value;
    std::optional<double> minimum, maximum;
    std::vector<Alternative> alternatives;
    ParameterFlag flag = ParameterFlag::None;
};

std::string_view kind_name(ParameterKind kind);

// "from 1 to 10000", "at least 1", ...: the declared bounds in words.
std::string bounds_text(const Parameter& p);
// The stored values of a choice, quoted and comma-separated.
std::string choices_text(const Parameter& p);
// The bar size codes, comma-separated: "t1, m1, ..., M1".
std::string_view bar_size_codes_text();
// The values of a line-style parameter and the styles they stand for: "0 = solid, 1 = dash, ...".
std::string_view line_style_choices_text();
// What a parameter accepts, in words: "a whole number from 1 to 10000", "true or false",
// "one of \"MVA\", \"EMA\"", "a line style (0 = solid, ...)", ...
std::string accepted_text(const Parameter& p);

// Text form of a value, as a user types it on a command line.
std::string format_param_value(const ParamValue& value);

}  // namespace barwise
