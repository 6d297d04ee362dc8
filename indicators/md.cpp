// MD: a dynamic average whose step towards the price shrinks with the fourth
// power of the ratio of price to average, so it lags less in a falling market.
#include <algorithm>
#include <cmath>

#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "McGinley Dynamic"},
    {"description", "An average that adjusts its speed to the ratio of the price to the average"},
    {"param_MD_line_name", "the average line"},
};

constexpr StyleIds kStyle{"clrMD", "widthMD", "styleMD"};

class Md final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OverPrices, group::kTrend);
        d.set_accepts_any_source();
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 14, 2, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_MD_line_name"), kStyle, Color{0, 255, 255});
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        price_ = &price();  // the close of a bar source
        set_name(instance_name(identifier(), ", ", {price_->name(), n_}));
        out_ = &create_styled_output("MD", DrawKind::Line, name(), "MD", kStyle, price_->first_period() + 1);
    }

    void Update(int p, UpdateMode) override {
        const int f = out_->first_period();
        if (p < f) return;
        out_->set(p, dynamic(p, p == f ? (*price_)[p] : (*out_)[p - 1]));
    }

    void UpdateRange(int first, int last, UpdateMode) {
        run_own_state(*out_, out_->first_period(), first, last, [&](int p) { return dynamic(p, (*price_)[p]); },
                      [&](int p, double before) { return dynamic(p, before); });
    }

private:
    // The line at p from the one before (the price itself at the first period).
    double dynamic(int p, double prev) const {
        const double x = price_->values()[p];
        // A zero price or a zero average leaves the step undefined, and a
        // vanishing ratio overflows it: start again on the price, as at the first period.
        if (x == 0 || prev == 0) return x;
        const double ratio = x / prev;
        const double next = prev + (x - prev) / (0.6 * n_ * ratio * ratio * ratio * ratio);
        return std::isfinite(next) ? next : x;
    }

public:

private:
    int n_ = 0;
    const Series* price_ = nullptr;
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& md_module() {
    static const Module module = make_module<Md>("MD", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
