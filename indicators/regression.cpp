// REGRESSION: the least-squares straight line through the last N values,
// evaluated at the newest of them.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"

namespace barwise {
namespace {

// Fits a straight line to the last N prices and plots its value at the newest one. Prepare sets up
// the output and a weighted window sum that starts at the same period. Update and UpdateRange both
// take their values from that window, which is state shared between calls, so a run must hand its
// progress back when it ends.
const TextTable kTexts{
    {"name", "Linear Regression"},
    {"description", "The value at the newest period of the least-squares line through the last N values"},
    {"param_line_name", "the regression line"},
};

constexpr StyleIds kStyle{"clrLinReg", "widthLinReg", "styleLinReg"};

class Regression final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OverPrices, group::kTrend);
        d.add_group(kCalculationGroup);
        // N starts at 2 because a single point doesn't determine the slope of a line.
        declare_periods(d, "N", 14, 2, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_line_name"), kStyle, Color{255, 0, 0});
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        price_ = &price();
        set_name(instance_name(identifier(), ", ", {price_->name(), n_}));
        // One period after the first full window: the value at s never enters.
        out_ = &create_styled_output("Regression", DrawKind::Line, name(), "Regression", kStyle,
                                     price_->first_period() + n_);
        // Built after out_, because the window takes its starting period from the output. With
        // prices from period 0 and N = 14 both start at 14, and the first window covers 1 to 14.
        window_ = WeightedWindowSum(context(), *price_, n_, out_->first_period());
    }

    void Update(int p, UpdateMode) override {
        if (p < out_->first_period()) return;
        out_->set(p, window_.regression_value(p));
    }

    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, out_->first_period());
        if (first > last) return;
        // The loop works on this local run, taking periods in ascending order from first, and
        // window_ gets it back only through keep() after the last period.
        WeightedWindowSum::Run window = window_.run(first);
        RunOutput out(*out_, first, last);
        for (int p = first; p <= last; ++p) out.set(p, window.regression_value(p));
        window_.keep(window);
        out.finish();
    }

private:
    int n_ = 0;
    const Series* price_ = nullptr;
    OutputSeries* out_ = nullptr;
    WeightedWindowSum window_;
};

}  // namespace

const Module& regression_module() {
    static const Module module = make_module<Regression>("REGRESSION", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
