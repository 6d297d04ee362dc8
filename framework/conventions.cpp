/*
 * Turns text keys and identifiers into declared parameters, and later reads parameters back by
 * identifier to style output series. The declaring functions write to the Declaration in call
 * order, and apply_style and add_styled_level then look up the same identifiers, so a module must
 * have declared them first. Instance names, histogram colouring and a precision rule complete the
 * set. Nothing is kept between calls: results go into the object passed in or the return value.
 */
#include "framework/conventions.h"

#include <algorithm>

namespace barwise {

void declare_identity(Declaration& d, SourceKind source, Placement placement, std::string_view group_tag) {
    d.set_name(d.text("name"));
    d.set_description(d.text("description"));
    d.set_required_source(source);
    d.set_placement(placement);
    if (!group_tag.empty()) d.set_group_tag(std::string(group_tag));
}

void declare_periods(Declaration& d, std::string id, int value, std::optional<int> minimum,
                     std::optional<int> maximum) {
    d.add_integer(std::move(id), d.text("R_number_of_periods_name"), d.text("R_number_of_periods_desciption"), value,
                  minimum, maximum);
}

// The texts of the line are looked up once and then filled into each format. Labels depend on
// `keys.single`: a single line gets the generic R_line_color_name, a named one gets
// R_color_of_PARAM_name with its own name in the placeholder. Descriptions are filled in both
// cases.
void declare_style(Declaration& d, const LineKeys& keys, const StyleIds& ids, Color color, int width,
                   LineStyle style) {
    const std::string line = d.text(keys.name);
    const std::string about = d.text(keys.description);
    auto label = [&](std::string_view single, std::string_view named) {
        return keys.single ? d.text(single) : fill_placeholder(d.text(named), line);
    };
    auto description = [&](std::string_view format) { return fill_placeholder(d.text(format), about); };

    if (!ids.color.empty())
        d.add_color(std::string(ids.color), label("R_line_color_name", "R_color_of_PARAM_name"),
                    description("R_color_of_PARAM_description"), color);
    if (!ids.width.empty())
        d.add_integer(std::string(ids.width), label("R_line_width_name", "R_width_of_PARAM_name"),
                      description("R_width_of_PARAM_description"), width, 1, 5);
    if (!ids.style.empty()) {
        // The enum is stored as an integer, which apply_style casts back, so the numeric values of
        // LineStyle are what a saved parameter means.
        d.add_integer(std::string(ids.style), label("R_line_style_name", "R_style_of_PARAM_name"),
                      description("R_style_of_PARAM_description"), static_cast<int>(style));
        d.set_flag(ids.style, ParameterFlag::LineStyle);
    }
}

// Pass the same StyleIds as to declare_style: an empty identifier was never declared there, and is
// skipped here rather than looked up.
void apply_style(OutputSeries& series, const ParameterSet& parameters, const StyleIds& ids) {
    if (!ids.color.empty()) series.set_series_color(std::get<Color>(parameters.value(ids.color)));
    if (!ids.width.empty()) series.set_width(std::get<int>(parameters.value(ids.width)));
    if (!ids.style.empty()) series.set_line_style(static_cast<LineStyle>(std::get<int>(parameters.value(ids.style))));
}

namespace {
// Shared by declare_overbought_oversold and add_styled_level, so that the identifiers declared and
// those read cannot drift apart.
constexpr StyleIds kLevelStyle{"level_overboughtsold_color", "level_overboughtsold_width",
                               "level_overboughtsold_style"};
}

void declare_overbought_oversold(Declaration& d, int overbought, int oversold, int minimum, int maximum) {
    d.add_group(kLevelsGroup);
    d.add_integer("overbought", d.text("R_overbought_level_name"), d.text("R_overbought_level_description"),
                  overbought, minimum, maximum);
    d.add_integer("oversold", d.text("R_oversold_level_name"), d.text("R_oversold_level_description"), oversold,
                  minimum, maximum);
    const std::string line = d.text("R_overbought_oversold_name");
    const std::string about = d.text("R_overbought_oversold_description");
    // Width, style, colour: declare_style puts the colour first, so calling it here would change
    // the order of the parameters.
    d.add_integer(std::string(kLevelStyle.width), fill_placeholder(d.text("R_width_of_PARAM_name"), line),
                  fill_placeholder(d.text("R_width_of_PARAM_description"), about), 1, 1, 5);
    d.add_integer(std::string(kLevelStyle.style), fill_placeholder(d.text("R_style_of_PARAM_name"), line),
                  fill_placeholder(d.text("R_style_of_PARAM_description"), about),
                  static_cast<int>(LineStyle::Solid));
    d.set_flag(kLevelStyle.style, ParameterFlag::LineStyle);
    d.add_color(std::string(kLevelStyle.color), fill_placeholder(d.text("R_color_of_PARAM_name"), line),
                fill_placeholder(d.text("R_color_of_PARAM_description"), about), Color{255, 255, 0});
}

// Both levels are declared with one common range, so their limits do not order them: with a range
// of 0 to 100, overbought 20 and oversold 80 are each accepted, and only this comparison tells.
// Equal levels give false.
bool levels_in_order(const ParameterSet& parameters) {
    return std::get<int>(parameters.value("oversold")) < std::get<int>(parameters.value("overbought"));
}

// Reads the style parameters that declare_overbought_oversold adds, so that must have run for this
// module. The value is passed separately, and one style serves each level added.
void add_styled_level(OutputSeries& series, const ParameterSet& parameters, double value) {
    series.add_level(value, static_cast<LineStyle>(std::get<int>(parameters.value(kLevelStyle.style))),
                     std::get<int>(parameters.value(kLevelStyle.width)),
                     std::get<Color>(parameters.value(kLevelStyle.color)));
}

void declare_average_method(Declaration& d, AverageMethodList list) {
    // `word` only completes a text key, `stored` is the parameter's value, and `ewo_text` is a
    // literal label for the Ewo list. Word and stored value can differ: LSMA is stored as
    // REGRESSION and Wilders as WMA, so code that compares the parameter must use the stored form.
    struct Choice {
        std::string_view word, stored, ewo_text;
    };
    static constexpr Choice kChoices[] = {
        {"MVA", "MVA", "MVA"},          {"EMA", "EMA", "EMA"},
        {"LWMA", "LWMA", "LWMA"},       {"LSMA", "REGRESSION", ""},
        {"SMMA", "SMMA", "SMMA"},       {"Vidya1995", "VIDYA", "Vidya (1995)"},
        {"Vidya1992", "VIDYA92", "Vidya (1992)*"}, {"Wilders", "WMA", "Wilders"},
    };
    // This list takes its title from the param_Smooth keys though the parameter is `Method`, and
    // shows literal labels instead of looked-up ones. The empty `ewo_text` of LSMA drops that
    // method, leaving seven of the eight.
    if (list == AverageMethodList::Ewo) {
        d.add_choice("Method", d.text("param_Smooth_name"), d.text("param_Smooth_description"), "MVA");
        for (const auto& c : kChoices)
            if (!c.ewo_text.empty()) d.add_alternative("Method", std::string(c.ewo_text), "", std::string(c.stored));
        return;
    }
    // Cho stores under `Method` with MVA as default, AlligatorGator under `MTH` with SMMA. The
    // identifier is also part of the text keys, so each needs its own texts, such as
    // string_alternative_MTH_LSMA.
    const std::string id = list == AverageMethodList::Cho ? "Method" : "MTH";
    d.add_choice(id, d.text("param_" + id + "_name"), d.text("param_" + id + "_description"),
                 list == AverageMethodList::Cho ? "MVA" : "SMMA");
    for (const auto& c : kChoices)
        d.add_alternative(id, d.text("string_alternative_" + id + "_" + std::string(c.word)), "",
                          std::string(c.stored));
}

void declare_display(Declaration& d, std::string value) {
    d.add_choice("Display", d.text("param_Display_name"), d.text("param_Display_description"), std::move(value));
    d.add_alternative("Display", d.text("string_alternative_Display_Line"), "", "L");
    d.add_alternative("Display", d.text("string_alternative_Display_Histogram"), "", "H");
}

std::string instance_name(std::string_view identifier, std::string_view separator,
                          std::initializer_list<NameItem> items) {
    std::string name(identifier);
    name += '(';
    // The separator goes before each item but the first, so an empty list gives just "()" after
    // the identifier.
    bool first = true;
    for (const auto& item : items) {
        if (!first) name += separator;
        name += item.text();
        first = false;
    }
    name += ')';
    return name;
}

// Periods p and p - 1 must both hold their values, and p - 1 its colour, before this is called.
// Going forward, a run of equal values carries one colour along: for 2, 5, 5 the last two periods
// both show `rise`.
void color_by_move(OutputSeries& series, int p, Color rise, Color fall) {
    const double now = series[p], before = series[p - 1];
    series.set_color(p, now > before ? rise : now < before ? fall : series.color_at(p - 1));
}

// A source precision of 1 gives 2, and one of 5 stays 5.
int price_difference_precision(const PriceSource& source) { return std::max(2, source.precision()); }

}  // namespace barwise
