// ASI: the accumulation swing index, a running sum of each bar's swing index
// scaled by a limit move of T pips.
#include <algorithm>
#include <cmath>

#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Accumulation Swing Index"},
    {"description", "The running sum of the swing index of every bar"},
    {"param_T_name", "Limit move (pips)"},
    {"param_T_description", "The largest price move allowed in one bar, in pips"},
    {"param_ASI_line_name", "the ASI line"},
    {"err_pip_size", "The instrument's pip size must be above 0 to scale the limit move"},
};

constexpr StyleIds kStyle{"clrASI", "widthASI", "styleASI"};

// Each output value is the one before plus the swing index of the bar, so periods must be computed
// in ascending order. The running sum is held in the output itself and in no separate field.
class Asi final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kSwing);
        d.add_group(kCalculationGroup);
        d.add_integer("T", d.text("param_T_name"), d.text("param_T_description"), 300, 2, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_ASI_line_name"), kStyle, Color{255, 0, 0});
    }

    void Prepare(bool) override {
        bars_ = &source();
        set_name(instance_name(identifier(), ", ", {bars_->name()}));
        // T 300 with a pip size of 0.0001 gives a limit of 0.03. The test below is written as a
        // negation so that it also refuses a NaN.
        limit_ = param_int("T") * source().pip_size();
        // A pip size of 0 or below would divide by 0 or turn every swing around.
        if (!(limit_ > 0) || !std::isfinite(limit_)) fail_with("err_pip_size");
        // Starts one bar late because swing() reads the bar before p.
        out_ = &create_styled_output("ASI", DrawKind::Line, name(), "ASI", kStyle, source().first_period() + 1);
        out_->set_precision(price_difference_precision(source()));
    }

    void Update(int p, UpdateMode) override {
        if (p < out_->first_period()) return;
        // The first period starts the sum. Later ones build on the output at p - 1, so updating
        // the same bar again replaces its share and does not add it twice.
        out_->set(p, p == out_->first_period() ? swing(p) : (*out_)[p - 1] + swing(p));
    }

    void UpdateRange(int first, int last, UpdateMode) {
        run_own_state(*out_, out_->first_period(), first, last, [&](int p) { return swing(p); },
                      [&](int p, double before) { return before + swing(p); });
    }

private:
    // The swing index of bar p.
    double swing(int p) const {
        const PriceSource& bars = *bars_;
        const double o = bars.open()[p], h = bars.high()[p], l = bars.low()[p], c = bars.close()[p];
        const double o1 = bars.open()[p - 1], c1 = bars.close()[p - 1];

        // With previous open 1.1000 and close 1.1010, then a bar with open 1.1010, high 1.1040,
        // low 1.1000 and close 1.1030, nom is 0.0020 + 0.0010 + 0.00025 = 0.00325.
        const double nom = (c - c1) + 0.5 * (c - o) + 0.25 * (c1 - o1);
        const double hc = std::fabs(h - c1), lc = std::fabs(l - c1), hl = std::fabs(h - l), co = std::fabs(c1 - o1);
        const double tr = std::max({hc, lc, hl});
        // Counts only when the previous close lies outside this bar's range, as the distance to
        // the nearer end. In the example it lies inside, so er is 0.
        const double er = c1 > h ? hc : c1 < l ? lc : 0;
        const double k = std::max(hc, lc);
        const double r = tr - 0.5 * er + 0.25 * co;
        // The example has k 0.0030 and r 0.00425, so a limit of 0.03 gives 50 * 0.00325 * 0.1 /
        // 0.00425, about 3.82. As er is never above tr, r is 0 only when the bar stayed at the
        // previous close and the previous bar closed at its open.
        return r == 0 ? 0 : 50 * nom * (k / limit_) / r;
    }

    const PriceSource* bars_ = nullptr;
    double limit_ = 0;
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& asi_module() {
    static const Module module = make_module<Asi>("ASI", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
