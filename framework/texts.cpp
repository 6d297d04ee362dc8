/*
 * Turns resource keys into display text. A lookup goes from a module's own table to its family's
 * and, failing both, to the shared table, so a more specific text hides a general one under the
 * same key. Tables hold views and a plain pointer to the family, so the characters and the family
 * table must outlive them.
 */
#include "framework/texts.h"

namespace barwise {

// A linear scan, so of two entries with the same key the first wins. The pointer returned leads
// into entries_ and lasts no longer than the table that holds it.
const std::string_view* TextTable::find(std::string_view key) const {
    for (const auto& entry : entries_)
        if (entry.first == key) return &entry.second;
    return family_ ? family_->find(key) : nullptr;
}

const TextTable& shared_texts() {
    // Built once, on the first call; the views stay valid because they point at string literals.
    static const TextTable table{
        {"R_number_of_periods_name", "Number of periods"},
        {"R_number_of_periods_desciption", "The number of periods the indicator is computed over"},
        {"number_of_periods_name", "Number of periods"},
        {"number_of_periods_description", "The number of periods the indicator is computed over"},
        {"R_line_color_name", "Line colour"},
        {"R_line_width_name", "Line width"},
        {"R_line_style_name", "Line style"},
        {"R_color_of_PARAM_name", "Colour of {}"},
        {"R_width_of_PARAM_name", "Width of {}"},
        {"R_style_of_PARAM_name", "Style of {}"},
        {"R_color_of_PARAM_description", "The colour of {}"},
        {"R_width_of_PARAM_description", "The width of {}"},
        {"R_style_of_PARAM_description", "The line style of {}"},
        {"R_overbought_level_name", "Overbought level"},
        {"R_overbought_level_description", "The level above which the market is overbought"},
        {"R_oversold_level_name", "Oversold level"},
        {"R_oversold_level_description", "The level below which the market is oversold"},
        {"R_overbought_oversold_name", "the overbought/oversold levels"},
        {"R_overbought_oversold_description", "the overbought and oversold level lines"},
        {"R_error_bought_bigger_sold", "The oversold level must be below the overbought level"},
        {"param_Display_name", "Display as"},
        {"param_Display_description", "Draw the output as a line or as a histogram"},
        {"string_alternative_Display_Line", "Line"},
        {"string_alternative_Display_Histogram", "Histogram"},
    };
    return table;
}

// A null module leaves the shared table alone to answer.
std::string lookup_text(const TextTable* module, std::string_view key) {
    if (module)
        if (const auto* text = module->find(key)) return std::string(*text);
    if (const auto* text = shared_texts().find(key)) return std::string(*text);
    throw MissingText(key);
}

// Replaces the first {} alone: "Colour of {}" with "K" gives "Colour of K". A format without one
// comes back unchanged.
std::string fill_placeholder(std::string_view format, std::string_view value) {
    std::string text(format);
    auto at = text.find("{}");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

}  // namespace barwise
