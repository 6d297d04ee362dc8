#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/declaration.h"
#include "host/engine.h"

namespace barwise {

// A parameter or option the command cannot take; the message says why.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// Sets each "NAME=VALUE" from the command line: the identifier matched
// exactly, else case-insensitively; the value read as the parameter's kind
// (the parameter set refuses values outside the bounds or the alternatives).
// A parameter given twice, in any case, is refused: neither value would be
// the obvious one to keep.
void set_parameters(ParameterSet& parameters, const std::vector<std::string>& assignments);

// The bar prices a single-series indicator can read, by the names users give them.
const std::map<std::string, PriceComponent>& price_components();

// The value text read as the parameter's kind.
ParamValue parse_parameter_value(const Parameter& parameter, std::string_view text);

// Splits "NAME=VALUE" at the first "="; what names the option in the message,
// which shows the text only with echo (a property may hold a credential).
std::pair<std::string, std::string> split_assignment(std::string_view assignment, std::string_view what,
                                                     bool echo = true);

}  // namespace barwise
