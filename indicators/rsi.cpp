// RSI: the relative strength index, with Wilder's smoothing of the average
// gain and the average loss, seeded from the first N differences.
#include <algorithm>

#include "framework/branchless.h"
#include "framework/carried_state.h"
#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Relative Strength Index"},
    {"description", "The share of the average gain in the average move, with Wilder's smoothing"},
    {"param_RSI_line_name", "the RSI line"},
};

constexpr StyleIds kStyle{"clrRSI", "widthRSI", "styleRSI"};

class Rsi final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OwnPane, group::kClassicOscillators);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 14, 2, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_RSI_line_name"), kStyle, Color{255, 0, 0});
        declare_overbought_oversold(d, 70, 30, 0, 100);
    }

    void Prepare(bool) override {
        if (!levels_in_order(parameters())) fail_with("R_error_bought_bigger_sold");
        n_ = param_int("N");
        share_ = 1.0 / n_;
        price_ = &price();
        set_name(instance_name(identifier(), ", ", {price_->name(), n_}));
        out_ = &create_styled_output("RSI", DrawKind::Line, name(), "RSI", kStyle, price_->first_period() + n_);
        averages_ = CarriedState<Averages>(out_->first_period());
        out_->set_precision(2);
        out_->add_level(0);
        add_styled_level(*out_, parameters(), param_int("oversold"));
        out_->add_level(50);
        add_styled_level(*out_, parameters(), param_int("overbought"));
        out_->add_level(100);
    }

    void Update(int p, UpdateMode) override {
        if (p < out_->first_period()) return;
        out_->set(p, strength(averages_.at(
                         p, [this](int i, const Averages* before) { return step<Choice::Branch>(i, before); })));
    }

    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, out_->first_period());
        if (first > last) return;
        auto step = [this](int i, const Averages* before) { return this->step<Choice::Bits>(i, before); };
        auto averages = averages_.run(first, last, step);
        RunOutput out(*out_, first, last);
        for (int p = first; p <= last; ++p) out.set(p, strength(averages.next(p)));
        averages_.keep(averages);
        out.finish();
    }

private:
    struct Averages {
        double gain, loss;
    };

    template <Choice how>
    Averages step(int i, const Averages* before) const {
        return before ? smoothed<how>(*before, i) : seeded<how>(i);
    }

    // The first averages: the plain averages of the first N moves.
    template <Choice how>
    Averages seeded(int p) const {
        double gain = 0, loss = 0;
        for (int i = p - n_ + 1; i <= p; ++i) add_move<how>(i, gain, loss);
        return {gain / n_, loss / n_};
    }

    template <Choice how>
    Averages smoothed(const Averages& before, int p) const {
        double gain = 0, loss = 0;
        add_move<how>(p, gain, loss);
        return {smoothed(before.gain, gain), smoothed(before.loss, loss)};
    }

    // Wilder's ((N - 1) prev + x) / N as prev + (x - prev) / N: no move stays
    // exactly none, and the chain from one period to the next multiplies by 1/N rather than divides.
    double smoothed(double prev, double x) const { return prev + (x - prev) * share_; }

    template <Choice how>
    void add_move(int i, double& gain, double& loss) const {
        const std::span<const double> price = price_->values();
        const double d = price[i] - price[i - 1];
        // std::max(d, 0.0) and std::max(-d, 0.0); the direction follows the data (see Choice).
        gain += choose<how>(d < 0.0, 0.0, d);
        loss += choose<how>(-d < 0.0, 0.0, -d);
    }

    // Gains without losses are the top of the scale; no move at all sits in the middle.
    static double strength(const Averages& a) {
        const double gain = a.gain, loss = a.loss;
        if (loss == 0) return gain > 0 ? 100 : 50;
        // 100 - 100 / (1 + gain / loss), in one division.
        return 100 * gain / (gain + loss);
    }

    int n_ = 0;
    double share_ = 0;  // 1 / N
    const Series* price_ = nullptr;
    CarriedState<Averages> averages_;  // of the gains and of the losses
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& rsi_module() {
    static const Module module = make_module<Rsi>("RSI", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
