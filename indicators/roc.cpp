// ROC: the rate of change of the price over N periods, in percent.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

// Compares each price with the one N periods earlier and plots the change in percent. Prepare
// binds the price and creates the output, and both update methods then send their periods through
// rate(), so single and ranged updates share one formula. No state is carried between periods:
// each reading depends on just two prices.
const TextTable kTexts{
    {"name", "Rate of Change"},
    {"description", "The change of the price over N periods, in percent of the price N periods ago"},
    {"param_ROC_line_name", "the ROC line"},
};

constexpr StyleIds kStyle{"clrROC", "widthROC", "styleROC"};

class Roc final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OwnPane, group::kClassicOscillators);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 14, 2, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_ROC_line_name"), kStyle, Color{255, 0, 0});
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        price_ = &price();
        set_name(instance_name(identifier(), ", ", {price_->name(), n_}));
        // With prices from period 0 and N = 14 the output starts at 15, which is compared with
        // period 1; the price at period 0 is never used.
        out_ = &create_styled_output("ROC", DrawKind::Line, name(), "ROC", kStyle, price_->first_period() + n_ + 1);
        out_->set_precision(price_difference_precision(source()));
    }

    void Update(int p, UpdateMode) override {
        if (p < out_->first_period()) return;
        rate(p, *out_);
    }

    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, out_->first_period());
        if (first > last) return;
        RunOutput out(*out_, first, last);
        for (int p = first; p <= last; ++p) rate(p, out);
        out.finish();
    }

private:
    // Out is the output series itself in Update and the RunOutput in UpdateRange; it needs set()
    // and clear().
    template <class Out>
    void rate(int p, Out& out) const {
        const std::span<const double> price = price_->values();
        // The index stays within the data because both callers drop periods before the output's
        // first one.
        const double then = price[p - n_];
        // There is no rate of change from a price of 0.
        if (then == 0) {
            out.clear(p);
            return;
        }
        // A move from 100 to 110 gives 10, and one from 100 to 95 gives -5.
        out.set(p, (price[p] / then - 1) * 100);
    }

    int n_ = 0;
    const Series* price_ = nullptr;
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& roc_module() {
    static const Module module = make_module<Roc>("ROC", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
