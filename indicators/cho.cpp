// CHO: the accumulation/distribution oscillator, a fast less a slow average
// of AD, by an average method the user picks.
#include <algorithm>

#include "framework/accumulation.h"
#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

// Chains three nested indicators: AD on the bars, then a fast and a slow average that both read
// AD's main line. The output is the fast line less the slow one, drawn as a line or as a histogram
// colored by sign. Prepare builds the chain in that order, and Update and UpdateRange drive it in
// the same order, since each stage reads what the one before has just written.
const TextTable kTexts{
    accumulation_texts(),
    {
        {"name", "Accumulation/Distribution Oscillator"},
        {"description", "A fast less a slow average of the accumulation/distribution"},
        {"param_FastN_name", "Fast periods"},
        {"param_FastN_description", "The periods of the fast average of A/D"},
        {"param_SlowN_name", "Slow periods"},
        {"param_SlowN_description", "The periods of the slow average of A/D"},
        {"param_Method_name", "Average method"},
        {"param_Method_description", "The moving average both averages of A/D use"},
        {"string_alternative_Method_MVA", "Simple"},
        {"string_alternative_Method_EMA", "Exponential"},
        {"string_alternative_Method_LWMA", "Linear weighted"},
        {"string_alternative_Method_LSMA", "Least squares"},
        {"string_alternative_Method_SMMA", "Smoothed"},
        {"string_alternative_Method_Vidya1995", "Vidya (1995)"},
        {"string_alternative_Method_Vidya1992", "Vidya (1992)"},
        {"string_alternative_Method_Wilders", "Wilders"},
        {"param_CHO_line_desc", "the oscillator"},
        {"assert_hasVolume", "The oscillator needs bars with volume"},
        {"assert_indicatorInstalled", "The chosen average is not installed"},
    },
};

constexpr StyleIds kStyle{"clrCHO", "widthCHO", "styleCHO"};

class Cho final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kVolumeIndicators);
        d.add_group(kCalculationGroup);
        d.add_integer("FastN", d.text("param_FastN_name"), d.text("param_FastN_description"), 3, 1, 1000);
        d.add_integer("SlowN", d.text("param_SlowN_name"), d.text("param_SlowN_description"), 10, 1, 1000);
        declare_average_method(d, AverageMethodList::Cho);
        declare_ad_method(d, "ADMethod");
        d.add_group(kStyleGroup);
        declare_display(d, "L");
        declare_style(d, single_line("param_CHO_line_desc"), kStyle, Color{128, 128, 128});
        declare_zero_colors(d);
    }

    void Prepare(bool) override {
        if (!source().supports_volume()) fail_with("assert_hasVolume");
        const std::string& method = param_text("Method");
        // The chosen method doubles as the name of the indicator to nest, so it is looked up
        // before create_nested is asked for it.
        if (!find_indicator(method)) fail_with("assert_indicatorInstalled");
        const int fast_n = param_int("FastN"), slow_n = param_int("SlowN");
        const std::string& ad_method = param_text("ADMethod");
        // Method, both period counts and the A/D method all go into the name, so instances with
        // different settings can be told apart.
        set_name(instance_name(identifier(), ",", {source().name(), method, fast_n, slow_n, "A/D(" + ad_method + ")"}));

        ad_ = &create_nested("AD", source(), {ad_method});
        // Both averages use the same method on the same AD line and differ only in their periods.
        fast_ = &create_nested(method, ad_->main(), {fast_n});
        slow_ = &create_nested(method, ad_->main(), {slow_n});
        fast_line_ = &fast_->main();
        slow_line_ = &slow_->main();

        histogram_ = param_text("Display") != "L";
        // The difference needs both averages, so the output starts with the later of the two. If
        // the fast line starts at 2 and the slow one at 9, the first value is at 9.
        out_ =
            &create_output("CHO", histogram_ ? DrawKind::Histogram : DrawKind::Line, name(), "CHO",
                           param_color(kStyle.color), std::max(fast_line_->first_period(), slow_line_->first_period()));
        // A histogram keeps the host's width.
        apply_style(*out_, parameters(), histogram_ ? StyleIds{kStyle.color, "", kStyle.style} : kStyle);
        out_->set_precision(2);
        out_->add_level(0);
        above_ = param_color(kAboveZeroColor);
        at_or_below_ = param_color(kAtOrBelowZeroColor);
    }

    void Update(int p, UpdateMode mode) override {
        // The nested indicators are updated before the early return, so they also advance through
        // periods where the oscillator has no value yet.
        ad_->update(p, mode);
        fast_->update(p, mode);
        slow_->update(p, mode);
        if (p < out_->first_period()) return;
        const double value = (*fast_line_)[p] - (*slow_line_)[p];
        out_->set(p, value);
        // A difference of exactly 0 takes the at-or-below color.
        if (histogram_) out_->set_color(p, value > 0 ? above_ : at_or_below_);
    }

    void UpdateRange(int first, int last, UpdateMode mode) {
        // The nested indicators get the range as it was passed in. It is cut to the output's first
        // period only afterwards, because the averages need the earlier AD values to warm up.
        ad_->update_range(first, last, mode);
        fast_->update_range(first, last, mode);
        slow_->update_range(first, last, mode);
        first = std::max(first, out_->first_period());
        difference(*fast_line_, *slow_line_, *out_, first, last);
        // Colors are set in a second pass, which reads back the differences just written and
        // applies the same test as Update.
        if (histogram_)
            for (int p = first; p <= last; ++p) out_->set_color(p, (*out_)[p] > 0 ? above_ : at_or_below_);
    }

private:
    NestedIndicator* ad_ = nullptr;
    NestedIndicator* fast_ = nullptr;
    NestedIndicator* slow_ = nullptr;
    const OutputSeries* fast_line_ = nullptr;
    const OutputSeries* slow_line_ = nullptr;
    bool histogram_ = false;
    Color above_{}, at_or_below_{};
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& cho_module() {
    static const Module module = make_module<Cho>("CHO", kTexts);
    return module;
}

}  // namespace barwise
