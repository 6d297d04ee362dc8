// SFK: the fast stochastic. K places the close in the high-low range of the
// last K bars (50 when the range is 0); D is its simple average.
#include <algorithm>

#include "framework/bar_math.h"
#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"
#include "framework/stochastic_lines.h"

namespace barwise {
namespace {

// Two lines are filled here in a fixed order. range_ supplies the high-low range of the bars,
// write_fast_k turns it and the close into K, and window_ averages K into D. Since window_ reads
// the K series itself, K has to be written before D at the same period. Prepare builds the series
// and windows from the parameters; Update then follows this path for one period and UpdateRange
// for a stretch of them.
const TextTable kTexts{
    {"name", "Fast Stochastic"},
    {"description", "Where the close lies in the high-low range of the last K bars, and its average"},
    {"param_K_name", "%K periods"},
    {"param_K_description", "The number of bars whose high-low range the close is placed in"},
    {"param_D_name", "%D periods"},
    {"param_D_description", "The number of periods of the simple average of %K"},
    {"param_K_line_name", "the K line"},
    {"param_K_line_desc", "the %K line"},
    {"param_D_line_name", "the D line"},
    {"param_D_line_desc", "the %D line"},
};

class Sfk final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kClassicOscillators);
        d.add_group(kCalculationGroup);
        d.add_integer("K", d.text("param_K_name"), d.text("param_K_description"), 5, 2, 1000);
        d.add_integer("D", d.text("param_D_name"), d.text("param_D_description"), 5, 2, 1000);
        declare_stochastic_lines(d);
    }

    void Prepare(bool) override {
        k_ = param_int("K");
        d_ = param_int("D");
        if (!levels_in_order(parameters())) fail_with("R_error_bought_bigger_sold");
        set_name(instance_name(identifier(), ", ", {source().name(), k_, d_}));
        // The window of K bars is full one period earlier; K starts after it.
        bars_ = &source();
        // With bars starting at period 0, K = 5 and D = 5, the K line starts at period 5 and the D
        // line at 5 + 5 - 1 = 9, the first period with five K values to average (5 to 9).
        const int first = bars_->first_period() + k_;
        numerators_ = &create_internal(first);
        ranges_ = &create_internal(first);
        fast_ = &create_output("K", DrawKind::Line, name() + ".K", "K", param_color(kStochasticKColor), first);
        average_ = &create_output("D", DrawKind::Line, name() + ".D", "D", param_color(kStochasticDColor),
                                  first + d_ - 1);
        range_ = WindowRange(context(), *bars_, k_, first);
        // Built after both outputs, since it reads fast_ and takes its start from average_.
        window_ = WindowSum(context(), *fast_, d_, average_->first_period());
        style_stochastic_lines(*fast_, *average_, parameters());
    }

    void Update(int p, UpdateMode) override {
        if (p < fast_->first_period()) return;
        write_fast_k(p, bars_->close()[p], range_.update(p), *numerators_, *ranges_, static_cast<Series&>(*fast_));
        // K is already stored at this point, so in the example periods 5 to 8 have a K value but
        // no D.
        if (p < average_->first_period()) return;
        average_->set(p, window_.average(p));
    }

    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, fast_->first_period());
        if (first > last) return;
        const std::span<const double> close = bars_->close().values();
        RunOutput numerators(*numerators_, first, last), ranges(*ranges_, first, last), fast(*fast_, first, last);
        for (int p = first; p <= last; ++p) write_fast_k(p, close[p], range_.update(p), numerators, ranges, fast);
        // The K run is finished before D is computed, because window_ reads its values back from
        // fast_.
        finish(numerators, ranges, fast);
        // The start can lie past last: with K starting at 5 and D at 9, a range of 5 to 7 hands
        // over 9 to 7, which is empty.
        window_.average_into(*average_, std::max(first, average_->first_period()), last);
    }

private:
    int k_ = 0, d_ = 0;
    const PriceSource* bars_ = nullptr;
    Series* numerators_ = nullptr;
    Series* ranges_ = nullptr;
    OutputSeries* fast_ = nullptr;
    OutputSeries* average_ = nullptr;
    WindowRange range_;  // of the last K bars
    WindowSum window_;   // of the last D values of K
};

}  // namespace

const Module& sfk_module() {
    static const Module module = make_module<Sfk>("SFK", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
