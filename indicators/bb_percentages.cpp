// BB_PERCENTAGES: where the price sits between the Bollinger bands, in
// percent: 0 on the lower band, 50 on the average, 100 on the upper band.
#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"

namespace barwise {
namespace {

// Turns a window of prices into two bands and then places the current price between them. Prepare
// reads the settings, resolves the price series and gives the bands, the output and the moments
// window one common first period. Update takes the mean and deviation from the window, stores both
// bands as internal series and reads them back to work out the percentage. Prepare has to run
// first, as the series pointers are null until then.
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
        // The positive minimum keeps the upper band from dropping below the lower one, so a price
        // above the lower band cannot come out negative.
        d.add_real("Dev", d.text("param_Dev_name"), d.text("param_Dev_description"), 2.0, 0.0001, 1000.0);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_BBP_line_desc"), kStyle, Color{0, 0, 255});
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        dev_ = param_real("Dev");
        price_ = &price();
        set_name(instance_name(identifier(), ", ", {price_->name(), n_, dev_}));
        // The first result needs N prices: with prices from period 0 and N = 20 it falls on period
        // 19.
        const int first = price_->first_period() + n_ - 1;
        upper_ = &create_internal(first);
        lower_ = &create_internal(first);
        out_ = &create_output("Percentage", DrawKind::Line, name() + ".PERCENTAGE", "BBPL",
                              param_color(kStyle.color), first);
        window_ = WindowMoments(context(), *price_, n_, first);
    }

    void Update(int p, UpdateMode) override {
        // Leaves before the window is touched, since the window was set up with this same first
        // period.
        if (p < out_->first_period()) return;
        const auto [m, d] = window_.update(p);
        // With a mean of 100, a deviation of 2 and Dev = 2 the bands are 104 and 96; a price of
        // 102 then gives (102 - 96) / 8 * 100 = 75. The result is not clamped, so a price of 106
        // gives 125.
        upper_->set(p, m + dev_ * d);
        lower_->set(p, m - dev_ * d);
        const double width = (*upper_)[p] - (*lower_)[p];
        // Bands that coincide (N equal values) leave the price on the average.
        out_->set(p, width == 0 ? 50 : ((*price_)[p] - (*lower_)[p]) / width * 100);
    }

private:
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
