// SMMA: the smoothed moving average, seeded with a simple average of N values
// and then smoothed with weight 1/N.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/series_math.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Smoothed Moving Average"},
    {"description", "A simple average of N values, then smoothed with weight 1/N"},
    {"param_line_name", "the average line"},
};

constexpr StyleIds kStyle{"clr", "width", "style"};

class Smma final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OverPrices, group::kMovingAverages);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 7, 1, 10000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_line_name"), kStyle, Color{192, 192, 131});
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        share_ = 1.0 / n_;
        price_ = &price();
        set_name(instance_name(identifier(), ",", {price_->name(), n_}));
        out_ = &create_styled_output("SMMA", DrawKind::Line, name(), "SMMA", kStyle, price_->first_period() + n_ - 1);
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
    double seed(int p) const { return average(*price_, last_n(p, n_)); }
    // ((N - 1) prev + x) / N as prev + (x - prev) / N: a constant stays exactly
    // itself, and the chain from one period to the next multiplies by 1/N rather than divides.
    double smoothed(double prev, double x) const { return prev + (x - prev) * share_; }

    int n_ = 0;
    double share_ = 0;  // 1 / N
    const Series* price_ = nullptr;
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& smma_module() {
    static const Module module = make_module<Smma>("SMMA", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
