// WMA: Wilder's smoothing, an exponential average with factor 1/N seeded with
// a simple average of N values and shown from 2N - 2 periods after the first value.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/series_math.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Wilders Smoothing"},
    {"description", "Wilder's smoothing: an exponential average with factor 1/N"},
    {"param_WMA_line_name", "the average line"},
};

constexpr StyleIds kStyle{"clrWMA", "width", "style"};

class Wma final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OverPrices, group::kMovingAverages);
        // N comes before the first group.
        declare_periods(d, "N", 14, 1, 10000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_WMA_line_name"), kStyle, Color{0, 255, 0});
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        k_ = 1.0 / n_;  // 2 / (M + 1) with M = 2N - 1
        price_ = &price();
        set_name(instance_name(identifier(), ",", {price_->name(), n_}));
        out_ = &create_styled_output("WMA", DrawKind::Line, name(), "WMA", kStyle, price_->first_period() + 2 * n_ - 2);
    }

    void Update(int p, UpdateMode) override {
        const int f = out_->first_period();
        if (p < f) return;
        out_->set(p, p == f ? seed(p) : smoothed((*out_)[p - 1], (*price_)[p]));
    }

    void UpdateRange(int first, int last, UpdateMode) {
        const double* x = price_->values().data();
        run_own_state(*out_, out_->first_period(), first, last, [&](int p) { return seed(p); },
                      [&](int p, double before) { return smoothed(before, x[p]); });
    }

private:
    // Seeded with the last N values only, not the 2N - 1 of the warm-up.
    double seed(int p) const { return average(*price_, last_n(p, n_)); }
    double smoothed(double prev, double x) const { return (x - prev) * k_ + prev; }

    int n_ = 0;
    double k_ = 0;
    const Series* price_ = nullptr;
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& wma_module() {
    static const Module module = make_module<Wma>("WMA", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
