/*
 * Declares the two period counts and two histogram colours that a pair of oscillators share, and
 * holds their texts. A caller can slip parameters of its own between the two groups through a
 * callback, which runs once, during the declaration.
 */
#include "framework/awesome_oscillators.h"

#include "framework/conventions.h"

namespace barwise {

void declare_awesome_oscillator(Declaration& d, void (*between)(Declaration&)) {
    d.add_group(kCalculationGroup);
    // Both periods may be 2 to 10000, so the ranges alone admit an FM that is not below SM;
    // assert_FMLessSM is the message for that case.
    d.add_integer("FM", d.text("param_FM_name"), d.text("param_FM_description"), 5, 2, 10000);
    d.add_integer("SM", d.text("param_SM_name"), d.text("param_SM_description"), 35, 2, 10000);
    // Must stay ahead of the Style group, or the caller's parameters would no longer follow FM and
    // SM in Calculation.
    if (between) between(d);
    d.add_group(kStyleGroup);
    declare_style(d, named_line("param_GO_name", "param_GO_desc"), StyleIds{kRiseColor, "", ""}, Color{0, 255, 0});
    declare_style(d, named_line("param_RO_name", "param_RO_desc"), StyleIds{kFallColor, "", ""}, Color{255, 0, 0});
}

const TextTable& awesome_oscillator_texts() {
    static const TextTable table{
        {"param_FM_name", "Fast periods"},
        {"param_FM_description", "The periods of the fast simple average of the median price"},
        {"param_SM_name", "Slow periods"},
        {"param_SM_description", "The periods of the slow simple average of the median price"},
        {"param_GO_name", "rising bars"},
        {"param_GO_desc", "the histogram bars higher than the one before"},
        {"param_RO_name", "falling bars"},
        {"param_RO_desc", "the histogram bars lower than the one before"},
        {"assert_FMLessSM", "The fast periods must be fewer than the slow periods"},
    };
    return table;
}

}  // namespace barwise
