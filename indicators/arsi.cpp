// ARSI: an adaptive moving average whose smoothing factor follows the RSI of
// the same series: flat while the RSI sits at 50, on the price at 0 or 100.
#include <algorithm>
#include <cmath>

#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Adaptive RSI"},
    {"description", "A moving average that follows the price faster the further its RSI is from 50"},
    {"param_ARSI_line_name", "the ARSI line"},
};

constexpr StyleIds kStyle{"clrARSI", "widthARSI", "styleARSI"};

class Arsi final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OverPrices, group::kTrend);
        d.set_accepts_any_source();
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 14, 2, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_ARSI_line_name"), kStyle, Color{255, 0, 0});
    }

    void Prepare(bool) override {
        const int n = param_int("N");
        price_ = &price();  // the close of a bar source
        set_name(instance_name(identifier(), ", ", {price_->name(), n}));
        // The RSI runs on the same series the average follows, so factor and price describe the
        // same data.
        rsi_ = &create_nested("RSI", *price_, {n});
        rsi_line_ = &rsi_->output("RSI");
        out_ = &create_styled_output("ARSI", DrawKind::Line, name(), "ARSI", kStyle, price_->first_period() + n + 1);
    }

    void Update(int p, UpdateMode mode) override {
        rsi_->update(p, mode);
        const int f = out_->first_period();
        if (p < f) return;
        out_->set(p, p == f ? (*price_)[p] : adaptive(p, (*out_)[p - 1]));
    }

    void UpdateRange(int first, int last, UpdateMode mode) {
        rsi_->update_range(first, last, mode);
        run_own_state(*out_, out_->first_period(), first, last, [&](int p) { return (*price_)[p]; },
                      [&](int p, double before) { return adaptive(p, before); });
    }

private:
    // The average at p from the one before, as fast as the RSI lies far from 50.
    double adaptive(int p, double prev) const {
        const double factor = 2 * std::fabs((*rsi_line_)[p] / 100 - 0.5);
        return prev + factor * ((*price_)[p] - prev);
    }

public:

private:
    const Series* price_ = nullptr;
    NestedIndicator* rsi_ = nullptr;
    const OutputSeries* rsi_line_ = nullptr;
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& arsi_module() {
    static const Module module = make_module<Arsi>("ARSI", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
