// TSI: the true strength index. The price change smoothed twice by
// exponential averages, in percent of the absolute change smoothed alike.
#include <algorithm>
#include <cmath>

#include "framework/carried_state.h"
#include "framework/conventions.h"
#include "framework/exponential_average.h"
#include "framework/module.h"

namespace barwise {
namespace {

// Turns the price's one-period changes into an oscillator: the signed change and its absolute size
// pass through the same two exponential averages, and the output is 100 times their ratio. Prepare
// fixes where the changes, the second smoothing and the output begin, each start derived from the
// one before. Update handles one period and UpdateRange a run of them; both take their numbers
// from smoothed() and index(). The running averages are kept in averages_, and each step builds on
// the state of the period before.
const TextTable kTexts{
    {"name", "True Strength Index"},
    {"description", "The doubly smoothed price change in percent of the doubly smoothed absolute change"},
    {"param_N_name", "First smoothing periods"},
    {"param_N_description", "The periods of the first exponential smoothing"},
    {"param_M_name", "Second smoothing periods"},
    {"param_M_description", "The periods of the second exponential smoothing"},
    {"param_TSI_line_name", "the TSI line"},
};

constexpr StyleIds kStyle{"clrTSI", "widthTSI", "styleTSI"};

class Tsi final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OwnPane, group::kOscillators);
        d.add_group(kCalculationGroup);
        d.add_integer("N", d.text("param_N_name"), d.text("param_N_description"), 7, 2, 1000);
        d.add_integer("M", d.text("param_M_name"), d.text("param_M_description"), 14, 2, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_TSI_line_name"), kStyle, Color{255, 0, 0});
    }

    void Prepare(bool only_name) override {
        const int n = param_int("N"), m = param_int("M");
        price_ = &price();
        set_name(instance_name(identifier(), ", ", {price_->name(), n, m}));
        // The name needs only the price and the two parameters, so a name-only call stops before
        // any state or output is created.
        if (only_name) return;
        // The four averages are carried here rather than in nested EMA instances.
        first_ = ExponentialAverage(n);
        second_ = ExponentialAverage(m);
        // A change needs the price before it: when prices start at period 0, the first change is
        // at period 1.
        change_first_ = price_->first_period() + 1;
        // The second smoothing runs over the first one's shown values.
        second_first_ = change_first_ + first_.warm_up();
        averages_ = CarriedState<Averages>(change_first_);
        out_ = &create_styled_output("TSI", DrawKind::Line, name(), "TSI", kStyle, second_first_ + second_.warm_up());
        out_->set_precision(2);
    }

    void Update(int p, UpdateMode) override {
        if (p < change_first_) return;
        const Averages a = averages_.at(p, [this](int i, const Averages* before) { return smoothed(i, before); });
        if (p < out_->first_period()) return;
        out_->set(p, index(a));
    }

    void UpdateRange(int first, int last, UpdateMode) {
        // Below change_first_ there is no earlier price to subtract, so the run never starts
        // there.
        first = std::max(first, change_first_);
        if (first > last) return;
        auto step = [this](int i, const Averages* before) { return smoothed(i, before); };
        auto averages = averages_.run(first, last, step);
        const int shown = out_->first_period();
        RunOutput out(*out_, std::max(first, shown), last);
        // Periods before the first shown one are stepped through too, since each state depends on
        // the last; only their output is skipped.
        for (int p = first; p <= last; ++p) {
            const Averages a = averages.next(p);
            if (p >= shown) out.set(p, index(a));
        }
        // Hands the run's state back to averages_, the same store Update reads from.
        averages_.keep(averages);
        out.finish();
    }

private:
    // The change and its absolute size, each smoothed once and then again.
    struct Averages {
        double change_first, size_first, change_second, size_second;
    };

    // The ratio first: a series that only rises gives exactly 100.
    static double index(const Averages& a) { return a.size_second == 0 ? 0 : 100 * (a.change_second / a.size_second); }

    // A null `before` seeds the first averages from this period's values. Prices 10, 12, 11 give
    // changes 2 and -1 with sizes 2 and 1. After second_first_, `before` must not be null.
    Averages smoothed(int p, const Averages* before) const {
        const std::span<const double> price = price_->values();
        const double change = price[p] - price[p - 1], size = std::fabs(change);
        // The second pair stays 0 until second_first_, where it is seeded from the first pair.
        Averages a{};
        a.change_first = before ? first_.next(before->change_first, change) : first_.start(change);
        a.size_first = before ? first_.next(before->size_first, size) : first_.start(size);
        if (p == second_first_) {
            a.change_second = second_.start(a.change_first);
            a.size_second = second_.start(a.size_first);
        } else if (p > second_first_) {
            a.change_second = second_.next(before->change_second, a.change_first);
            a.size_second = second_.next(before->size_second, a.size_first);
        }
        return a;
    }

    const Series* price_ = nullptr;
    ExponentialAverage first_, second_;
    int change_first_ = 0;  // the first period with a change
    int second_first_ = 0;  // the first period of the second smoothing
    CarriedState<Averages> averages_;
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& tsi_module() {
    static const Module module = make_module<Tsi>("TSI", kTexts, {.honours_name_only = true, .rewrites_every_period = true});
    return module;
}

}  // namespace barwise
