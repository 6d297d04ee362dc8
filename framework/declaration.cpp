/*
 * Keeps the parameters a module declares and the values given to them. Declaration's add methods
 * build an ordered list, and ParameterSet copies the defaults in that order, so one index serves
 * both. New values pass through set_at, which checks kind, bounds and choices before storing. The
 * text helpers word what a parameter accepts and supply the fragments of the Stop messages. A
 * ParameterSet points at its Declaration, which must outlive it and be fully declared before the
 * set is made.
 */
#include "framework/declaration.h"

#include <algorithm>
#include <cmath>

#include "framework/dates.h"
#include "framework/failure.h"
#include "framework/format.h"

namespace barwise {

std::string_view kind_name(ParameterKind kind) {
    switch (kind) {
        case ParameterKind::Integer: return "integer";
        case ParameterKind::Real: return "real";
        case ParameterKind::Boolean: return "boolean";
        case ParameterKind::Choice: return "choice";
        case ParameterKind::Color: return "colour";
    }
    return "?";
}

// Text comes back bare, without quotes; callers that put it in a message add them.
std::string format_param_value(const ParamValue& value) {
    struct Visitor {
        std::string operator()(int v) const { return std::to_string(v); }
        std::string operator()(double v) const { return format_real(v); }
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(const std::string& v) const { return v; }
        std::string operator()(Color v) const { return to_hex(v); }
    };
    return std::visit(Visitor{}, value);
}

// The parameter takes the group that is current now, so add_group must come before the parameters
// it is to hold. The returned reference lasts only until the next add, which may move the vector.
// A repeated identifier is not refused, but find then reaches the first one only.
Parameter& Declaration::add(std::string id, ParameterKind kind, std::string label, std::string description,
                            ParamValue value) {
    Parameter parameter;
    parameter.identifier = std::move(id);
    parameter.kind = kind;
    parameter.label = std::move(label);
    parameter.description = std::move(description);
    parameter.group = current_group_;
    parameter.default_value = std::move(value);
    parameters_.push_back(std::move(parameter));
    return parameters_.back();
}

// An unknown identifier here is a mistake in the module's own declaration, so it is a logic_error;
// index_of raises a Stop for identifiers asked of a ParameterSet.
Parameter& Declaration::get(std::string_view id) {
    int index = find(id);
    if (index < 0) throw std::logic_error("no parameter " + std::string(id) + " declared in " + identifier_);
    return parameters_[static_cast<std::size_t>(index)];
}

int Declaration::find(std::string_view id) const {
    for (std::size_t i = 0; i < parameters_.size(); ++i)
        if (parameters_[i].identifier == id) return static_cast<int>(i);
    return -1;
}

// A bound that is not given stays unset, and set_at then leaves that side open.
void Declaration::add_integer(std::string id, std::string label, std::string description, int value,
                              std::optional<int> minimum, std::optional<int> maximum) {
    auto& p = add(std::move(id), ParameterKind::Integer, std::move(label), std::move(description), value);
    if (minimum) p.minimum = *minimum;
    if (maximum) p.maximum = *maximum;
}

void Declaration::add_real(std::string id, std::string label, std::string description, double value, double minimum,
                           double maximum) {
    auto& p = add(std::move(id), ParameterKind::Real, std::move(label), std::move(description), value);
    p.minimum = minimum;
    p.maximum = maximum;
}

void Declaration::add_boolean(std::string id, std::string label, std::string description, bool value) {
    add(std::move(id), ParameterKind::Boolean, std::move(label), std::move(description), value);
}

// The value is the stored form, not the shown one. Until alternatives are added, set_at takes any
// text unless the BarSize flag is set.
void Declaration::add_choice(std::string id, std::string label, std::string description, std::string value) {
    add(std::move(id), ParameterKind::Choice, std::move(label), std::move(description), std::move(value));
}

// The parameter must already be declared, or get throws. set_at compares values with the stored
// text alone; shown and description play no part in the check.
void Declaration::add_alternative(std::string_view id, std::string shown, std::string description,
                                  std::string stored) {
    get(id).alternatives.push_back(Alternative{std::move(shown), std::move(description), std::move(stored)});
}

void Declaration::add_color(std::string id, std::string label, std::string description, Color value) {
    add(std::move(id), ParameterKind::Color, std::move(label), std::move(description), value);
}

// Replaces the flag set before, since a parameter holds one. BarSize belongs on a choice only:
// set_at reads such a value as a string, and std::get would throw on another kind.
void Declaration::set_flag(std::string_view id, ParameterFlag flag) { get(id).flag = flag; }

// Completes "must be ..." in set_at. With neither bound declared, the only numbers refused there
// are infinities and NaN, hence "finite".
std::string bounds_text(const Parameter& p) {
    if (p.minimum && p.maximum) return "from " + format_real(*p.minimum) + " to " + format_real(*p.maximum);
    if (p.minimum) return "at least " + format_real(*p.minimum);
    if (p.maximum) return "at most " + format_real(*p.maximum);
    return "finite";
}

// The separator carries the opening quote of each item, so stored values L and H give "L", "H"
// with the quotes included.
std::string choices_text(const Parameter& p) {
    std::string text;
    for (const auto& a : p.alternatives) text += (text.empty() ? "\"" : ", \"") + a.stored + "\"";
    return text;
}

// Written by hand to match the codes parse_code accepts in dates.cpp; a code added there must be
// added here too, or the messages will leave it out.
std::string_view bar_size_codes_text() { return "t1, m1, m5, m15, m30, H1, H2, H3, H4, H6, H8, D1, W1, M1"; }

std::string_view line_style_choices_text() {
    // In the order of LineStyle's values, by the names the JSON document gives them.
    return "0 = solid, 1 = dash, 2 = dot, 3 = dash_dot, 4 = dash_dot_dot";
}

// Gives a phrase that fits after "takes", as in the wrong-kind message of set_at.
std::string accepted_text(const Parameter& p) {
    // Built by appending: g++ 12 warns falsely (-Wrestrict) of a literal added to a temporary string here.
    std::string text;
    switch (p.kind) {
        case ParameterKind::Integer:
            // Line styles are stored as integers, so the numbers are spelled out with their names,
            // and any bounds are left unsaid.
            if (p.flag == ParameterFlag::LineStyle || p.flag == ParameterFlag::PlainLineStyle)
                return text.append("a line style (").append(line_style_choices_text()).append(")");
            text = "a whole number";
            break;
        case ParameterKind::Real: text = "a number"; break;
        case ParameterKind::Boolean: return "true or false";
        case ParameterKind::Choice:
            // Listed alternatives come before the BarSize flag, as they name the narrower choice.
            if (!p.alternatives.empty()) return text.append("one of ").append(choices_text(p));
            if (p.flag == ParameterFlag::BarSize)
                return text.append("a bar size code (").append(bar_size_codes_text()).append(")");
            return "a text";
        case ParameterKind::Color: return "a colour (#rrggbb or r,g,b)";
    }
    // Only the two numeric kinds get this far; the other cases have returned.
    if (p.minimum || p.maximum) text.append(" ").append(bounds_text(p));
    return text;
}

namespace {

// "the real 2.5", "the text \"x\"": a value given, with its kind.
std::string value_with_kind(const ParamValue& value) {
    // Indexed by the variant's index, so the order must follow the alternatives of ParamValue. If
    // one is added or moved there, this table has to change with it, or messages will name the
    // wrong kind.
    static constexpr ParameterKind kKinds[] = {ParameterKind::Integer, ParameterKind::Real, ParameterKind::Boolean,
                                               ParameterKind::Choice, ParameterKind::Color};
    // Text is handled first so that it appears in quotes, which makes an empty or blank value
    // visible in the message.
    if (std::holds_alternative<std::string>(value)) return "the text \"" + std::get<std::string>(value) + "\"";
    return "the " + std::string(kind_name(kKinds[value.index()])) + " " + format_param_value(value);
}

std::string parameter_list(const Declaration& d) {
    std::string known;
    for (const auto& p : d.parameters()) known += (known.empty() ? "" : ", ") + p.identifier;
    return known.empty() ? "it takes none" : "it takes " + known;
}

// The index of a declared parameter; an unknown one stops, naming those there are.
std::size_t index_of(const Declaration& d, std::string_view id) {
    const int index = d.find(id);
    if (index < 0)
        throw Stop("unknown parameter " + std::string(id) + " of " + d.identifier() + " (" + parameter_list(d) + ")");
    return static_cast<std::size_t>(index);
}

}  // namespace

// The defaults are copied as they are, without the checks of set_at. Parameters declared later
// would have no value here.
ParameterSet::ParameterSet(const Declaration& declaration) : declaration_(&declaration) {
    for (const auto& p : declaration.parameters()) values_.push_back(p.default_value);
}

const ParamValue& ParameterSet::value(std::string_view id) const {
    return values_[index_of(*declaration_, id)];
}

void ParameterSet::set(std::string_view id, ParamValue value) {
    set_at(index_of(*declaration_, id), std::move(value));
}

// Every check comes before the assignment at the end, so a Stop leaves the old value in place.
void ParameterSet::set_at(std::size_t index, ParamValue value) {
    if (index >= values_.size())
        throw Stop(declaration_->identifier() + " takes only " + std::to_string(values_.size()) + " parameters (" +
                   parameter_list(*declaration_) + ")");
    const Parameter& p = declaration_->parameters()[index];
    // Must come before the kind check, which would refuse the integer: 3 for a real parameter
    // becomes 3.0. There is no conversion the other way, so 3.0 for an integer parameter is a
    // Stop.
    if (p.kind == ParameterKind::Real && std::holds_alternative<int>(value))
        value = static_cast<double>(std::get<int>(value));
    const std::string what = "parameter " + p.identifier + " of " + declaration_->identifier();
    // The default's type fixes the type of all later values. Past this point the std::get calls
    // for the parameter's kind cannot throw.
    if (value.index() != p.default_value.index())
        throw Stop(what + " takes " + accepted_text(p) + ", not " + value_with_kind(value));
    // The declared bounds and alternatives are the host's to enforce.
    if (p.kind == ParameterKind::Integer || p.kind == ParameterKind::Real) {
        double v = p.kind == ParameterKind::Integer ? std::get<int>(value) : std::get<double>(value);
        // Both bounds are inclusive: with 1 to 5 declared, 1 and 5 pass and 6 stops. NaN compares
        // false with either bound, so isfinite is what refuses it, and it also stops infinities
        // where a side is open.
        if ((p.minimum && v < *p.minimum) || (p.maximum && v > *p.maximum) || !std::isfinite(v))
            throw Stop(what + " must be " + bounds_text(p) + ", not " + format_param_value(value));
    }
    // The match is exact, case included. A choice with no alternatives skips this step.
    if (p.kind == ParameterKind::Choice && !p.alternatives.empty()) {
        const auto& stored = std::get<std::string>(value);
        bool known = std::any_of(p.alternatives.begin(), p.alternatives.end(),
                                 [&](const Alternative& a) { return a.stored == stored; });
        if (!known) throw Stop(what + " must be one of " + choices_text(p) + ", not \"" + stored + "\"");
    }
    // Tested apart from the alternatives, so a flagged choice that lists some must satisfy both.
    if (p.flag == ParameterFlag::BarSize && !is_bar_size_code(std::get<std::string>(value)))
        throw Stop(what + " must be a bar size code (" + std::string(bar_size_codes_text()) + "), not \"" +
                   std::get<std::string>(value) + "\"");
    values_[index] = std::move(value);
}

}  // namespace barwise
