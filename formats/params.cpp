/*
 * Turns textual NAME=VALUE settings into typed parameter values. Each assignment is split, its
 * name is looked up in the declaration behind the parameter set, and its text is read according to
 * the declared kind before it is stored. Text that does not fit leaves through a UsageError, so a
 * caller sees either a usable value or a message. A separate fixed table maps price names to bar
 * components.
 */
#include "formats/params.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <set>

#include "framework/dates.h"
#include "framework/series.h"

namespace barwise {

namespace {

// The lengths are compared first, so b[i] stays in range; the casts matter because std::tolower is
// undefined for negative char values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Returns a reference into the declaration, so it must not outlive it. An exact match skips the
// case-insensitive scan, which has no early exit: of several names differing only in case, the
// last one declared is taken.
const Parameter& find_parameter(const Declaration& declaration, std::string_view id) {
    int index = declaration.find(id);
    if (index < 0) {
        for (std::size_t i = 0; i < declaration.parameters().size(); ++i)
            if (equal_ignoring_case(declaration.parameters()[i].identifier, id)) index = static_cast<int>(i);
    }
    if (index < 0) {
        std::string known;
        for (const auto& p : declaration.parameters()) known += (known.empty() ? "" : ", ") + p.identifier;
        throw UsageError("unknown parameter \"" + std::string(id) + "\" of " + declaration.identifier() +
                         (known.empty() ? " (it takes none)" : " (it takes " + known + ")"));
    }
    return declaration.parameters()[static_cast<std::size_t>(index)];
}

// The message says what the parameter takes: its kind with its bounds, choices or codes.
[[noreturn]] void refuse(const Parameter& p, std::string_view text) {
    throw UsageError("parameter " + p.identifier + ": \"" + std::string(text) + "\" is not " + accepted_text(p));
}

bool is_line_style(const Parameter& p) {
    return p.flag == ParameterFlag::LineStyle || p.flag == ParameterFlag::PlainLineStyle;
}

}  // namespace

ParamValue parse_parameter_value(const Parameter& p, std::string_view text) {
    switch (p.kind) {
        case ParameterKind::Integer: {
            int value = 0;
            // from_chars stops at the first character it cannot use and still reports success, so
            // "12abc" gives 12 with end at "a"; comparing end with the end of the text refuses it.
            // Leading spaces and a plus sign are refused too.
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || error != std::errc{} || end != text.data() + text.size()) refuse(p, text);
            // A line-style parameter chooses among the styles there are.
            if (is_line_style(p) && (value < static_cast<int>(LineStyle::Solid) ||
                                     value > static_cast<int>(LineStyle::DashDotDot)))
                refuse(p, text);
            return value;
        }
        case ParameterKind::Real: {
            double value = 0;
            // from_chars also reads "inf" and "nan" as doubles, hence the extra std::isfinite
            // test.
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
                refuse(p, text);
            return value;
        }
        case ParameterKind::Boolean:
            if (text == "true") return true;
            if (text == "false") return false;
            // refuse never returns, so control cannot fall into the next case.
            refuse(p, text);
        case ParameterKind::Choice: {
            // The parameter set checks the value against the alternatives.
            if (p.alternatives.empty() && p.flag == ParameterFlag::BarSize && !is_bar_size_code(text)) refuse(p, text);
            return std::string(text);
        }
        case ParameterKind::Color: {
            auto color = parse_color(text);
            if (!color) refuse(p, text);
            return *color;
        }
    }
    // Reached only when the kind matches none of the cases above.
    refuse(p, text);
}

std::pair<std::string, std::string> split_assignment(std::string_view assignment, std::string_view what,
                                                     bool echo) {
    // Later equals signs stay in the value: "a=b=c" gives "a" and "b=c". An empty name is refused,
    // while "a=" passes with an empty value.
    auto eq = assignment.find('=');
    if (eq == std::string_view::npos || eq == 0)
        throw UsageError(std::string(what) + (echo ? " \"" + std::string(assignment) + "\"" : "") +
                         " is not NAME=VALUE");
    return {std::string(assignment.substr(0, eq)), std::string(assignment.substr(eq + 1))};
}

void set_parameters(ParameterSet& parameters, const std::vector<std::string>& assignments) {
    std::set<std::string> given;
    for (const std::string& assignment : assignments) {
        auto [id, text] = split_assignment(assignment, "--param");
        const Parameter& p = find_parameter(parameters.declaration(), id);
        // The set holds the declared identifier, not the typed one, so two spellings of one name
        // collide. Assignments are applied one by one: those before a refused one are already set
        // when the exception leaves.
        if (!given.insert(p.identifier).second)
            throw UsageError("parameter " + p.identifier + " of " + parameters.declaration().identifier() +
                             " is given twice");
        parameters.set(p.identifier, parse_parameter_value(p, text));
    }
}

const std::map<std::string, PriceComponent>& price_components() {
    // Built once on the first call and shared afterwards; lookups are case-sensitive.
    static const std::map<std::string, PriceComponent> names{
        {"open", PriceComponent::Open},     {"high", PriceComponent::High},
        {"low", PriceComponent::Low},       {"close", PriceComponent::Close},
        {"median", PriceComponent::Median}, {"typical", PriceComponent::Typical},
        {"volume", PriceComponent::Volume},
    };
    return names;
}

}  // namespace barwise
