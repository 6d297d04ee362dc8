// BB_PERCENTAGES: where the price sits between the Bollinger bands, in
// percent: 0 on the lower band, 50 on the average, 100 on the upper band.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"

namespace barwise {
namespace {

// Rebuilds the two bands from the mean and deviation of the last N prices, then scales the current
// price to their distance. The bands go to internal series and only the percentage is an output.
// Update and UpdateRange get their moments from the same WindowMoments member and share
// percentage() for the arithmetic.
const TextTable kTexts{
    {"name", "Bollinger Bands Percentage"},
    {"description", "The position of the price between the Bollinger bands, in percent"},
    {"param_Dev_name", "Deviations"},
    {"param_Dev_description", "How many standard deviations the bands lie from the average"},
    {"param_BBP_line_desc", "the percentage line"},
};

constexpr StyleIds kStyle{"clrBBP", "", ""};

class BbPercentages final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OwnPane, group::kBollinger);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 20, 1, 10000);
        d.add_real("Dev", d.text("param_Dev_name"), d.text("param_Dev_description"), 2.0, 0.0001, 1000.0);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_BBP_line_desc"), kStyle, Color{0, 0, 255});
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        dev_ = param_real("Dev");
        price_ = &price();
        set_name(instance_name(identifier(), ", ", {price_->name(), n_, dev_}));
        // Bands and percentage all start where the first full window ends, so the check on out_
        // also covers upper_ and lower_.
        const int first = price_->first_period() + n_ - 1;
        upper_ = &create_internal(first);
        lower_ = &create_internal(first);
        // Only the color id of kStyle is used here. name() is read for the label, so set_name must
        // have run.
        out_ = &create_output("Percentage", DrawKind::Line, name() + ".PERCENTAGE", "BBPL",
                              param_color(kStyle.color), first);
        window_ = WindowMoments(context(), *price_, n_, first);
    }

    void Update(int p, UpdateMode) override {
        if (p < out_->first_period()) return;
        // percentage() takes its three targets as one type. The bands are plain Series, so the
        // output is passed as a Series too.
        percentage(p, window_.update(p), *upper_, *lower_, static_cast<Series&>(*out_));
    }

    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, out_->first_period());
        if (first > last) return;
        WindowMoments::Run window = window_.run(first);
        RunOutput upper(*upper_, first, last), lower(*lower_, first, last), out(*out_, first, last);
        window.for_each_moments(first, last, [&](int p, WindowMoments::Moments m) { percentage(p, m, upper, lower, out); });
        window_.keep(window);
        finish(upper, lower, out);
    }

private:
    template <class Out>
    void percentage(int p, WindowMoments::Moments moments, Out& upper, Out& lower, Out& out) const {
        const auto [m, d] = moments;
        // With a mean of 100, a deviation of 1.5 and Dev = 2 the bands are 103 and 97. A price of
        // 101.5 then gives 4.5 / 6 * 100 = 75. Nothing is clamped: a price of 106 gives 150 and
        // one of 94 gives -50.
        const double top = m + dev_ * d, bottom = m - dev_ * d;
        upper.set(p, top);
        lower.set(p, bottom);
        const double width = top - bottom;
        // Bands that coincide (N equal values) leave the price on the average.
        out.set(p, width == 0 ? 50 : (price_->values()[p] - bottom) / width * 100);
    }

    int n_ = 0;
    double dev_ = 0;
    const Series* price_ = nullptr;
    Series* upper_ = nullptr;
    Series* lower_ = nullptr;
    OutputSeries* out_ = nullptr;
    WindowMoments window_;
};

}  // namespace

const Module& bb_percentages_module() {
    static const Module module = make_module<BbPercentages>("BB_PERCENTAGES", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
