// CCI: the commodity channel index. The distance of the typical price from
// its N-period mean over 0.015 times the N-period mean deviation.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/series_math.h"
#include "framework/windows.h"

namespace barwise {
namespace {

// Measures how far each typical price lies from the mean of the window ending at it, scaled by
// that window's mean deviation. Update computes one window and UpdateRange a run of them, and both
// pass the result to cci(). No running state is kept between calls: each value follows from the
// typical prices alone.
const TextTable kTexts{
    {"name", "Commodity Channel Index"},
    {"description", "The distance of the typical price from its mean, in units of its mean deviation"},
    {"param_CCI_line_name", "the CCI line"},
};

constexpr StyleIds kStyle{"clrCCI", "widthCCI", "styleCCI"};

class Cci final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kClassicOscillators);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 14, 2, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_CCI_line_name"), kStyle, Color{0, 255, 255});
        declare_overbought_oversold(d, 100, -100, -1000, 1000);
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        typical_ = &source().typical();
        // Levels in the wrong order stop the instance here, before any output is created.
        if (!levels_in_order(parameters())) fail_with("R_error_bought_bigger_sold");
        set_name(instance_name(identifier(), ", ", {typical_->name(), n_}));
        // The window includes the current period, so with prices from 0 and N = 14 the first value
        // is at 13.
        out_ = &create_styled_output("CCI", DrawKind::Line, name(), "CCI", kStyle, typical_->first_period() + n_ - 1);
        out_->set_precision(2);
        add_styled_level(*out_, parameters(), param_int("oversold"));
        out_->add_level(0);
        add_styled_level(*out_, parameters(), param_int("overbought"));
    }

    void Update(int p, UpdateMode) override {
        if (p < out_->first_period()) return;
        out_->set(p, cci((*typical_)[p], mean_and_deviation(*typical_, last_n(p, n_))));
    }

    // The same windows for a run of periods side by side.
    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, out_->first_period());
        if (first > last) return;
        RunOutput out(*out_, first, last);
        // The callback needs the period's own price besides the window's figures, so it reads the
        // values directly by period.
        const double* typical = typical_->values().data();
        for_each_mean_deviation(*typical_, n_, first, last,
                                [&](int p, MeanAndDeviation window) { out.set(p, cci(typical[p], window)); });
        out.finish();
    }

private:
    // A price of 105 with a mean of 100 and a mean deviation of 4 gives 5 / 0.06, about 83.3. The
    // zero test has to come before the division.
    static double cci(double typical, MeanAndDeviation window) {
        // The mean deviation is exactly 0 over a window with no movement.
        if (window.deviation == 0) return 0;
        return (typical - window.mean) / (window.deviation * 0.015);
    }

    int n_ = 0;
    const Series* typical_ = nullptr;
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& cci_module() {
    static const Module module = make_module<Cci>("CCI", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
