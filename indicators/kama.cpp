// KAMA: Kaufman's adaptive moving average. Its smoothing factor follows the
// efficiency ratio of the recent price path: fast in a clean trend, slow in noise.
#include <cmath>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Kaufman Adaptive Moving Average"},
    {"description", "An average whose speed follows how efficiently the price moved over the last N periods"},
    {"param_KAMA_line_name", "the average line"},
};

constexpr StyleIds kStyle{"clrKAMA", "widthKAMA", "styleKAMA"};

constexpr double kFastEnd = 0.666;
constexpr double kSlowEnd = 0.0645;

class Kama final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OverPrices, group::kMovingAverages);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 14, 1, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_KAMA_line_name"), kStyle, Color{0, 255, 255});
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        price_ = &price();
        const int s = price_->first_period();
        set_name(instance_name(identifier(), ", ", {price_->name(), n_}));
        change_ = &create_internal(s + 1);
        out_ = &create_styled_output("KAMA", DrawKind::Line, name(), "KAMA", kStyle, s + n_);
        path_ = WindowSum(context(), *change_, n_, out_->first_period());
    }

    void Update(int p, UpdateMode) override {
        if (p < change_->first_period()) return;
        const Series& price = *price_;
        change_->set(p, std::fabs(price[p] - price[p - 1]));
        const int f = out_->first_period();
        if (p < f) return;
        const double prev = p == f ? price[p] : (*out_)[p - 1];
        const double path = path_.sum(p);
        // The net move spans N - 1 periods, the path the last N changes.
        const double net = std::fabs(price[p] - price[p - n_ + 1]);
        // A path of no length is no trend: the slowest factor.
        const double efficiency = path != 0 ? net / path : 0;
        const double root = efficiency * (kFastEnd - kSlowEnd) + kSlowEnd;
        out_->set(p, prev + root * root * (price[p] - prev));
    }

private:
    int n_ = 0;
    const Series* price_ = nullptr;
    Series* change_ = nullptr;  // D, the absolute one-period change
    OutputSeries* out_ = nullptr;
    WindowSum path_;  // of D over the last N periods
};

}  // namespace

const Module& kama_module() {
    static const Module module = make_module<Kama>("KAMA", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
