// AD: accumulation/distribution. Each bar's volume is weighted by where the
// bar closed in its range, per bar ("CS") or as a running sum ("CI"), or by
// its open-to-close move as a running sum ("TS").
#include <algorithm>

#include "framework/accumulation.h"
#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Accumulation/Distribution"},
    {"description", "The volume of each bar weighted by where the bar closed in its range"},
    {"param_Method_name", "Method"},
    {"param_Method_description", "How the accumulation/distribution of each bar is computed"},
    {"string_alternative_Method_Classic", "Classic"},
    {"string_alternative_Method_ClassicIncremental", "Classic, accumulated"},
    {"string_alternative_Method_TradeStation", "Open to close, accumulated"},
    {"param_AD_line_name", "the A/D line"},
    {"assert_supportsVolume", "The accumulation/distribution needs bars with volume"},
};

constexpr StyleIds kStyle{"clrAD", "widthAD", "styleAD"};

class Ad final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kVolumeIndicators);
        d.add_group(kCalculationGroup);
        declare_ad_method(d, "Method");
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_AD_line_name"), kStyle, Color{255, 83, 83});
    }

    void Prepare(bool) override {
        const std::string& method = param_text("Method");
        // A stored value this version does not know accumulates, as "CI" does.
        per_bar_ = method == kAdPerBar;
        open_to_close_ = method == kAdOpenToClose;
        if (!source().supports_volume()) fail_with("assert_supportsVolume");
        bars_ = &source();
        set_name(instance_name(identifier(), ",", {bars_->name(), method}));
        out_ = &create_styled_output("AD", DrawKind::Line, name(), "AD", kStyle, bars_->first_period());
        out_->set_precision(2);
        out_->add_level(0);
    }

    void Update(int p, UpdateMode) override {
        const int s = out_->first_period();
        if (p < s) return;
        out_->set(p, p == s ? bar_value(p) : accumulated(p, (*out_)[p - 1]));
    }

    void UpdateRange(int first, int last, UpdateMode) {
        run_own_state(*out_, out_->first_period(), first, last, [&](int p) { return bar_value(p); },
                      [&](int p, double before) { return accumulated(p, before); });
    }

private:
    double accumulated(int p, double before) const {
        const double a = bar_value(p);
        return per_bar_ ? a : a + before;
    }

    // A bar without range or without volume contributes nothing: 0, never the
    // negative zero a falling weight times no volume would give.
    double bar_value(int p) const {
        const double h = bars_->high()[p], l = bars_->low()[p], c = bars_->close()[p], v = bars_->volume()[p];
        const double range = h - l;
        if (range == 0 || v == 0) return 0;
        const double weight = open_to_close_ ? c - bars_->open()[p] : (c - l) - (h - c);
        return weight / range * v;
    }

    bool per_bar_ = false;
    bool open_to_close_ = false;
    const PriceSource* bars_ = nullptr;
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& ad_module() {
    static const Module module = make_module<Ad>("AD", kTexts);
    return module;
}

}  // namespace barwise
