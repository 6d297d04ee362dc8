/*
 * Declares the method choice and the two histogram colours that several indicators share, with
 * their texts. Labels are looked up through the Declaration, under keys built from the identifier
 * passed in or fixed here, so the table below must be among the texts a declaring module supplies.
 */
#include "framework/accumulation.h"

#include <string>

#include "framework/conventions.h"

namespace barwise {

// The identifier is part of each text key: `ADMethod` asks for param_ADMethod_name, which
// accumulation_texts holds, while `Method` asks for param_Method_name, which the caller's own
// texts must supply.
void declare_ad_method(Declaration& d, std::string_view id) {
    const std::string p(id);
    d.add_choice(p, d.text("param_" + p + "_name"), d.text("param_" + p + "_description"), "CI");
    d.add_alternative(p, d.text("string_alternative_" + p + "_Classic"), "", "CS");
    d.add_alternative(p, d.text("string_alternative_" + p + "_ClassicIncremental"), "", "CI");
    d.add_alternative(p, d.text("string_alternative_" + p + "_TradeStation"), "", "TS");
}

void declare_zero_colors(Declaration& d) {
    // The empty width and style identifiers make declare_style add a colour and nothing else.
    declare_style(d, named_line("param_HU_line_name", "param_HU_line_desc"), StyleIds{kAboveZeroColor, "", ""},
                  Color{0, 255, 0});
    declare_style(d, named_line("param_HD_line_name", "param_HD_line_desc"), StyleIds{kAtOrBelowZeroColor, "", ""},
                  Color{255, 0, 0});
}

const TextTable& accumulation_texts() {
    static const TextTable table{
        {"param_ADMethod_name", "A/D method"},
        {"param_ADMethod_description", "How the accumulation/distribution of each bar is computed"},
        {"string_alternative_ADMethod_Classic", "Classic"},
        {"string_alternative_ADMethod_ClassicIncremental", "Classic, accumulated"},
        {"string_alternative_ADMethod_TradeStation", "Open to close, accumulated"},
        {"param_HU_line_name", "bars above zero"},
        {"param_HU_line_desc", "the histogram bars above zero"},
        {"param_HD_line_name", "bars at or below zero"},
        {"param_HD_line_desc", "the histogram bars at or below zero"},
    };
    return table;
}

}  // namespace barwise
