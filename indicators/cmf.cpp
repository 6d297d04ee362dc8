// CMF: the money flow of accumulation/distribution, the sum of AD over a
// window divided by the sum of the volume over the same window.
#include <algorithm>

#include "framework/accumulation.h"
#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/series_math.h"
#include "framework/windows.h"

namespace barwise {
namespace {

// Divides the sum of a nested AD indicator's line over N periods by the volume over the same
// periods. Prepare checks for volume and for AD before nesting it. Update sums both windows afresh
// for one period, while UpdateRange makes two passes over the run and uses the output itself to
// hold the volume sums in between. Both finish in flow() and color a histogram by the sign of the
// result.
const TextTable kTexts{
    accumulation_texts(),
    {
        {"name", "Money Flow"},
        {"description", "The accumulation/distribution over a window, divided by the volume over it"},
        {"param_CHF_line_desc", "the money flow"},
        {"assert_hasVolume", "The money flow needs bars with volume"},
        {"assert_ADinstalled", "The accumulation/distribution indicator is not installed"},
    },
};

constexpr StyleIds kStyle{"clrCMF", "widthCMF", "styleCMF"};

class Cmf final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kVolumeIndicators);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 21, 1, 1000);
        declare_ad_method(d, "ADMethod");
        d.add_group(kStyleGroup);
        declare_display(d, "L");
        declare_style(d, single_line("param_CHF_line_desc"), kStyle, Color{128, 128, 128});
        declare_zero_colors(d);
    }

    void Prepare(bool) override {
        if (!source().supports_volume()) fail_with("assert_hasVolume");
        if (!find_indicator("AD")) fail_with("assert_ADinstalled");
        n_ = param_int("N");
        const std::string& ad_method = param_text("ADMethod");
        // The name has to be set before the output is created, which takes name() as its label.
        set_name(instance_name(identifier(), ",", {source().name(), n_, "A/D(" + ad_method + ")"}));

        ad_ = &create_nested("AD", source(), {ad_method});
        ad_line_ = &ad_->main();
        volume_ = &source().volume();
        // The first window ends one period after the first full one.
        const int first = std::max(ad_line_->first_period() + n_, source().first_period() + n_);

        histogram_ = param_text("Display") != "L";
        out_ = &create_styled_output("CMF", histogram_ ? DrawKind::Histogram : DrawKind::Line, name(), "CMF", kStyle,
                                     first);
        out_->set_precision(4);
        out_->add_level(0);
        above_ = param_color(kAboveZeroColor);
        at_or_below_ = param_color(kAtOrBelowZeroColor);
    }

    void Update(int p, UpdateMode mode) override {
        // AD is brought up to date first, even for periods that show no value yet, because later
        // windows will sum those periods.
        ad_->update(p, mode);
        if (p < out_->first_period()) return;
        // The window ends at p and includes it: with data from 0 and N = 21 the first value is at
        // 21 and covers periods 1 to 21.
        const Range window = last_n(p, n_);
        const double value = flow(sum(*ad_line_, window), sum(*volume_, window));
        out_->set(p, value);
        // A flow of exactly 0, which includes a window without volume, takes the at-or-below
        // color.
        if (histogram_) out_->set_color(p, value > 0 ? above_ : at_or_below_);
    }

    // The same window sums, each summed as sum() sums it, for a run of periods side by side.
    void UpdateRange(int first, int last, UpdateMode mode) {
        // AD gets the whole range before it is cut, since the first windows reach back to periods
        // before the output starts.
        ad_->update_range(first, last, mode);
        first = std::max(first, out_->first_period());
        if (first > last) return;
        RunOutput out(*out_, first, last);
        // This pass parks each window's volume sum in the output slot of its period; these are not
        // yet results.
        for_each_window_sum(*volume_, n_, first, last, [&](int p, double volume) { out.set(p, volume); });
        // The second pass reads the parked volume and overwrites it with the flow, so the two
        // passes cannot be swapped. An AD sum of 500 over a volume of 2000 becomes 0.25.
        for_each_window_sum(*ad_line_, n_, first, last, [&](int p, double ad) { out.set(p, flow(ad, out.value(p))); });
        out.finish();
        if (histogram_)
            for (int p = first; p <= last; ++p) out_->set_color(p, (*out_)[p] > 0 ? above_ : at_or_below_);
    }

private:
    // A window without volume has no flow.
    static double flow(double ad, double volume) { return volume != 0 ? ad / volume : 0; }

public:

private:
    int n_ = 0;
    NestedIndicator* ad_ = nullptr;
    const OutputSeries* ad_line_ = nullptr;
    const Series* volume_ = nullptr;
    bool histogram_ = false;
    Color above_{}, at_or_below_{};
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& cmf_module() {
    static const Module module = make_module<Cmf>("CMF", kTexts);
    return module;
}

}  // namespace barwise
