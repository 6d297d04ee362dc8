// SSD: the slow stochastic. K is the D line of a nested fast stochastic (the
// fast %K averaged over SD periods); D is the simple average of K.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"
#include "framework/stochastic_lines.h"

namespace barwise {
namespace {

// The fast stochastic is left to a nested SFK, whose D line becomes K here; only the second
// average is computed in this class. Each update runs the nested indicator first, copies its D
// into slow_, then averages slow_ through window_ into average_. That order matters, because each
// stage reads what the stage before it has just written.
const TextTable kTexts{
    {"name", "Slow Stochastic"},
    {"description", "The fast stochastic %K averaged over SD periods, and its average"},
    {"param_K_name", "%K periods"},
    {"param_K_description", "The number of bars whose high-low range the close is placed in"},
    {"param_SD_name", "Slowing periods"},
    {"param_SD_description", "The number of periods the fast %K is averaged over"},
    {"param_D_name", "%D periods"},
    {"param_D_description", "The number of periods of the simple average of %K"},
    {"param_K_line_name", "the K line"},
    {"param_K_line_desc", "the slow %K line"},
    {"param_D_line_name", "the D line"},
    {"param_D_line_desc", "the %D line"},
};

class Ssd final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kClassicOscillators);
        d.add_group(kCalculationGroup);
        d.add_integer("K", d.text("param_K_name"), d.text("param_K_description"), 5, 2, 1000);
        d.add_integer("SD", d.text("param_SD_name"), d.text("param_SD_description"), 3, 2, 1000);
        d.add_integer("D", d.text("param_D_name"), d.text("param_D_description"), 3, 2, 1000);
        declare_stochastic_lines(d);
    }

    void Prepare(bool) override {
        const int k = param_int("K"), sd = param_int("SD");
        d_ = param_int("D");
        if (!levels_in_order(parameters())) fail_with("R_error_bought_bigger_sold");
        // The name lists D before SD, although SD is declared before D.
        set_name(instance_name(identifier(), ", ", {source().name(), k, d_, sd}));
        // The nested D is this indicator's SD; its other parameters keep their defaults.
        fast_ = &create_nested("SFK", source(), {k, sd});
        fast_average_ = &fast_->output("D");
        // With bars from period 0, K = 5, SD = 3 and D = 3, the nested K starts at 5 and its D at
        // 5 + 3 - 1 = 7, so K starts here at 7 and D at 9.
        const int first = fast_average_->first_period();
        slow_ = &create_output("K", DrawKind::Line, name() + ".K", "K", param_color(kStochasticKColor), first);
        average_ = &create_output("D", DrawKind::Line, name() + ".D", "D", param_color(kStochasticDColor),
                                  first + d_ - 1);
        window_ = WindowSum(context(), *slow_, d_, average_->first_period());
        style_stochastic_lines(*slow_, *average_, parameters());
    }

    void Update(int p, UpdateMode mode) override {
        // Called before the check on p: the nested indicator starts earlier than slow_ (5 against
        // 7 in the example), and its average at 7 needs the fast K values of 5 and 6.
        fast_->update(p, mode);
        if (p < slow_->first_period()) return;
        slow_->set(p, (*fast_average_)[p]);
        if (p < average_->first_period()) return;
        average_->set(p, window_.average(p));
    }

    void UpdateRange(int first, int last, UpdateMode mode) {
        // The range is passed on unclipped, as the nested indicator cuts it to its own first
        // period; clipping it to the start of slow_ beforehand would skip fast K values that its
        // average is built from.
        fast_->update_range(first, last, mode);
        first = std::max(first, slow_->first_period());
        if (first > last) return;
        copy(*fast_average_, *slow_, first, last);
        window_.average_into(*average_, std::max(first, average_->first_period()), last);
    }

private:
    int d_ = 0;
    NestedIndicator* fast_ = nullptr;
    const OutputSeries* fast_average_ = nullptr;
    OutputSeries* slow_ = nullptr;
    OutputSeries* average_ = nullptr;
    WindowSum window_;  // of the last D values of K
};

}  // namespace

const Module& ssd_module() {
    static const Module module = make_module<Ssd>("SSD", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
