// PPMA: the simple moving average of the typical price (high + low + close) / 3.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/series_math.h"
#include "framework/windows.h"

namespace barwise {
namespace {

// Averages the typical price over a sliding window of N bars and draws the result as one line.
// Prepare reads N, binds the source's typical series and creates the output, so it has to run
// before either update method. Update computes a single period from its own window, while
// UpdateRange fills a run of periods from window sums. Both skip periods before the output's first
// one, where the window isn't yet full.
const TextTable kTexts{
    {"name", "Pivot Point Moving Average"},
    {"description", "The simple average of the typical price of the last N bars"},
    {"param_PPMA_line_name", "the average line"},
};

constexpr StyleIds kStyle{"clrPPMA", "widthPPMA", "stylePPMA"};

class Ppma final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OverPrices, group::kMovingAverages);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 14, 1, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_PPMA_line_name"), kStyle, Color{255, 0, 0});
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        typical_ = &source().typical();
        set_name(instance_name(identifier(), ", ", {source().name(), n_}));
        // The first bar with a full window: with source data from period 0 and N = 14 this is 13,
        // whose window covers 0 to 13.
        out_ = &create_styled_output("PPMA", DrawKind::Line, name(), "PPMA", kStyle, source().first_period() + n_ - 1);
    }

    void Update(int p, UpdateMode) override {
        if (p < out_->first_period()) return;
        out_->set(p, average(*typical_, last_n(p, n_)));
    }

    // The same averages, each window summed as average() sums it, for a run of periods side by side.
    void UpdateRange(int first, int last, UpdateMode) {
        // A run may start before the first full window, so its head is cut off; if nothing
        // remains, the return below leaves the output untouched.
        first = std::max(first, out_->first_period());
        if (first > last) return;
        RunOutput out(*out_, first, last);
        const double n = n_;
        for_each_window_sum(*typical_, n_, first, last, [&](int p, double sum) { out.set(p, sum / n); });
        out.finish();
    }

private:
    int n_ = 0;
    const Series* typical_ = nullptr;
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& ppma_module() {
    static const Module module = make_module<Ppma>("PPMA", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
