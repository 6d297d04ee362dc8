// RSI: the relative strength index, with Wilder's smoothing of the average
// gain and the average loss, seeded from the first N differences.
#include <algorithm>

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
        gain_ = &create_internal(price_->first_period() + n_);
        loss_ = &create_internal(price_->first_period() + n_);
        out_ = &create_styled_output("RSI", DrawKind::Line, name(), "RSI", kStyle, price_->first_period() + n_);
        out_->set_precision(2);
        out_->add_level(0);
        add_styled_level(*out_, parameters(), param_int("oversold"));
        out_->add_level(50);
        add_styled_level(*out_, parameters(), param_int("overbought"));
        out_->add_level(100);
    }

    void Update(int p, UpdateMode) override {
        const int f = out_->first_period();
        if (p < f) return;
        double gain = 0, loss = 0;
        if (p == f) {
            for (int i = p - n_ + 1; i <= p; ++i) add_move(i, gain, loss);
            gain /= n_;
            loss /= n_;
        } else {
            add_move(p, gain, loss);
            gain = smoothed((*gain_)[p - 1], gain);
            loss = smoothed((*loss_)[p - 1], loss);
        }
        gain_->set(p, gain);
        loss_->set(p, loss);
        out_->set(p, strength(gain, loss));
    }

private:
    // Wilder's ((N - 1) prev + x) / N as prev + (x - prev) / N: no move stays
    // exactly none, and the chain from one period to the next multiplies by 1/N rather than divides.
    double smoothed(double prev, double x) const { return prev + (x - prev) * share_; }

    void add_move(int i, double& gain, double& loss) const {
        const double d = (*price_)[i] - (*price_)[i - 1];
        gain += std::max(d, 0.0);
        loss += std::max(-d, 0.0);
    }

    // Gains without losses are the top of the scale; no move at all sits in the middle.
    static double strength(double gain, double loss) {
        if (loss == 0) return gain > 0 ? 100 : 50;
        // 100 - 100 / (1 + gain / loss), in one division.
        return 100 * gain / (gain + loss);
    }

    int n_ = 0;
    double share_ = 0;  // 1 / N
    const Series* price_ = nullptr;
    Series* gain_ = nullptr;  // average gain
    Series* loss_ = nullptr;  // average loss
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& rsi_module() {
    static const Module module = make_module<Rsi>("RSI", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
