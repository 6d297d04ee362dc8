// DMI: the directional indicators DI+ and DI-. Each bar's directional move in
// percent of its true range, smoothed by an exponential average.
#include <algorithm>

#include "framework/bar_math.h"
#include "framework/branchless.h"
#include "framework/carried_state.h"
#include "framework/conventions.h"
#include "framework/exponential_average.h"
#include "framework/module.h"

namespace barwise {
namespace {

// Splits each bar's move beyond the previous bar into an upward and a downward share of the true
// range and smooths both exponentially. ratios() computes the raw pair, step() folds it into the
// averages before it, and CarriedState passes those averages from period to period. Update and
// UpdateRange run the same step() and differ in how choices are made: by branch for one period, by
// bits for a run. The lines begin only after the average's warm-up, though the averages are
// carried from the first ratio on.
const TextTable kTexts{
    {"name", "Directional Movement Index"},
    {"description", "The upward and downward directional indicators DI+ and DI-"},
    {"param_DIP_line_name", "DI+"},
    {"param_DIP_line_desc", "the DI+ line"},
    {"param_DIM_line_name", "DI-"},
    {"param_DIM_line_desc", "the DI- line"},
};

constexpr StyleIds kPlusStyle{"clrDIP", "widthDIP", "styleDIP"};
constexpr StyleIds kMinusStyle{"clrDIM", "widthDIM", "styleDIM"};

class Dmi final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kTrendStrength);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 14, 1, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, named_line("param_DIP_line_name", "param_DIP_line_desc"), kPlusStyle, Color{0, 255, 0});
        declare_style(d, named_line("param_DIM_line_name", "param_DIM_line_desc"), kMinusStyle, Color{255, 0, 0});
    }

    void Prepare(bool only_name) override {
        const int n = param_int("N");
        set_name(instance_name(identifier(), ", ", {source().name(), n}));
        // When only the name is wanted, nothing below is set up and the series pointers stay as
        // they were. The module declares this with honours_name_only.
        if (only_name) return;
        bars_ = &source();
        // A ratio compares a bar with the one before it, so the first bar has none.
        first_ = bars_->first_period() + 1;
        // The averages of the ratios are carried here rather than in two nested EMA instances.
        average_ = ExponentialAverage(n);
        averages_ = CarriedState<Ratios>(first_);
        const int shown = first_ + average_.warm_up();
        plus_ = &create_line("DIP", "DI+", kPlusStyle, shown);
        minus_ = &create_line("DIM", "DI-", kMinusStyle, shown);
    }

    void Update(int p, UpdateMode) override {
        if (p < first_) return;
        // The averages are advanced before the check on the first shown period, so the warm-up
        // periods feed the later values.
        const Ratios averages =
            averages_.at(p, [this](int i, const Ratios* before) { return step<Choice::Branch>(i, before); });
        if (p < plus_->first_period()) return;
        plus_->set(p, averages.up);
        minus_->set(p, averages.down);
    }

    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, first_);
        if (first > last) return;
        // The lambda takes the name of the method it wraps, hence the explicit this-> inside it.
        auto step = [this](int i, const Ratios* before) { return this->step<Choice::Bits>(i, before); };
        auto averages = averages_.run(first, last, step);
        const int shown = plus_->first_period();
        RunOutput plus(*plus_, std::max(first, shown), last), minus(*minus_, std::max(first, shown), last);
        for (int p = first; p <= last; ++p) {
            // next() is called for hidden periods as well, because each pair of averages builds on
            // the one before; only the writing is skipped.
            const Ratios a = averages.next(p);
            if (p < shown) continue;
            plus.set(p, a.up);
            minus.set(p, a.down);
        }
        averages_.keep(averages);
        finish(plus, minus);
    }

private:
    struct Ratios {
        double up, down;
    };

    // The averages of the ratios at i from those at i - 1.
    template <Choice how>
    Ratios step(int i, const Ratios* before) const {
        const Ratios r = ratios<how>(i);
        // With no averages before it, as at the start, the pair is seeded from the bar's own
        // ratios.
        return before ? Ratios{average_.next(before->up, r.up), average_.next(before->down, r.down)}
                      : Ratios{average_.start(r.up), average_.start(r.down)};
    }

    // The bar's directional moves in percent of its true range.
    template <Choice how>
    Ratios ratios(int p) const {
        // Take a bar with high 12 and low 7 after one with high 10, low 8 and close 9. It rises by
        // 2 and falls by 1, so only the rise counts. The true range is 5, which gives 40 up and 0
        // down.
        const PriceSource& bars = *bars_;
        const std::span<const double> high = bars.high().values(), low = bars.low().values();
        // The choices follow the data (see Choice). std::max(x, 0.0) is x < 0 ? 0 : x.
        const double raised = high[p] - high[p - 1], lowered = low[p - 1] - low[p];
        // A bar inside the previous one has both differences at or below zero, so both moves end
        // up 0.
        const double rise = choose<how>(raised < 0.0, 0.0, raised);
        const double fall = choose<how>(lowered < 0.0, 0.0, lowered);
        // Only the larger move counts, and neither when they are equal.
        const double up = choose<how>(rise > fall, rise, 0);
        const double down = choose<how>(fall > rise, fall, 0);
        const double range = true_range<how>(bars, p);
        // Both arguments are evaluated before choose() picks one, so the division also runs for a
        // range of 0 and its result is then dropped in favor of 0.
        return {choose<how>(range == 0, 0, 100 * (up / range)), choose<how>(range == 0, 0, 100 * (down / range))};
    }

    // Reads name() for the label, so Prepare calls it only after set_name.
    OutputSeries& create_line(const char* id, const char* label, const StyleIds& style, int first) {
        OutputSeries& line = create_styled_output(id, DrawKind::Line, name() + "." + id, label, style, first);
        line.set_precision(4);
        return line;
    }

    const PriceSource* bars_ = nullptr;
    int first_ = 0;
    ExponentialAverage average_;
    CarriedState<Ratios> averages_;  // the averages of the ratios
    OutputSeries* plus_ = nullptr;
    OutputSeries* minus_ = nullptr;
};

}  // namespace

const Module& dmi_module() {
    static const Module module = make_module<Dmi>("DMI", kTexts, {.honours_name_only = true, .rewrites_every_period = true});
    return module;
}

}  // namespace barwise
