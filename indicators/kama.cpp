// KAMA: Kaufman's adaptive moving average. Its smoothing factor follows the
// efficiency ratio of the recent price path: fast in a clean trend, slow in noise.
#include <algorithm>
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
        change_->set(p, change(p));
        const int f = out_->first_period();
        if (p < f) return;
        out_->set(p, kama(p, p == f ? (*price_)[p] : (*out_)[p - 1], path_.sum(p)));
    }

    // In one loop: the path's window reads each change just written.
    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, change_->first_period());
        if (first > last) return;
        const int f = out_->first_period(), shown = std::max(first, f);
        RunOutput changes(*change_, first, last), out(*out_, shown, last);
        int p = first;
        for (; p <= last && p < shown; ++p) changes.set(p, change(p));
        if (p <= last) {
            const double* price = price_->values().data();
            double before = (*out_)[p - 1];  // none at f
            WindowSum::Run path = path_.run(p);
            for (; p <= last; ++p) {
                changes.set(p, change(p));
                before = kama(p, p == f ? price[p] : before, path.sum(p));
                out.set(p, before);
            }
            path_.keep(path);
        }
        finish(changes, out);
    }

private:
    double change(int p) const {
        const std::span<const double> price = price_->values();
        return std::fabs(price[p] - price[p - 1]);
    }

    // KAMA at p from KAMA before (the price at the first period) and the path of the last N changes.
    double kama(int p, double prev, double path) const {
        const std::span<const double> price = price_->values();
        // The net move spans N - 1 periods, the path the last N changes.
        const double net = std::fabs(price[p] - price[p - n_ + 1]);
        // A path of no length is no trend: the slowest factor.
        const double efficiency = path != 0 ? net / path : 0;
        const double root = efficiency * (kFastEnd - kSlowEnd) + kSlowEnd;
        return prev + root * root * (price[p] - prev);
    }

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
