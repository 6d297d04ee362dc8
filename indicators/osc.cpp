// OSC: the price oscillator, the M-period simple average of the price less its
// N-period simple average.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/series_math.h"
#include "framework/windows.h"

namespace barwise {
namespace {

// Subtracts one simple average of the price from another over windows ending at the same period.
// Prepare reads both lengths and starts the output where the longer window is first full. Update
// computes the two averages for a single period, while UpdateRange makes two passes over a run and
// uses the output itself to hold the first average between them.
const TextTable kTexts{
    {"name", "Price Oscillator"},
    {"description", "The M-period simple average of the price less its N-period simple average"},
    {"param_M_name", "First average periods"},
    {"param_M_description", "The periods of the average the other is subtracted from"},
    {"param_N_name", "Second average periods"},
    {"param_N_description", "The periods of the average that is subtracted"},
    {"param_OSC_line_name", "the oscillator line"},
};

constexpr StyleIds kStyle{"OSC", "widthOSC", "styleOSC"};

class Osc final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kClassicOscillators);
        d.set_accepts_any_source();
        d.add_group(kCalculationGroup);
        d.add_integer("M", d.text("param_M_name"), d.text("param_M_description"), 7, 2, 1000);
        d.add_integer("N", d.text("param_N_name"), d.text("param_N_description"), 14, 2, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_OSC_line_name"), kStyle, Color{255, 0, 0});
    }

    void Prepare(bool) override {
        m_ = param_int("M");
        n_ = param_int("N");
        price_ = &price();  // the close of a bar source
        set_name(instance_name(identifier(), ", ", {price_->name(), n_, m_}));
        // The longer window decides the start: with M 7, N 14 and a price starting at 0, the first
        // value is at period 13. Either length may be the longer one.
        out_ = &create_styled_output("OSC", DrawKind::Line, name(), "OSC", kStyle,
                                     price_->first_period() + std::max(m_, n_) - 1);
        out_->set_precision(price_difference_precision(source()));
    }

    void Update(int p, UpdateMode) override {
        if (p < out_->first_period()) return;
        // An M average of 102 and an N average of 100 give 2; the sign turns when the N average is
        // the higher.
        out_->set(p, average(*price_, last_n(p, m_)) - average(*price_, last_n(p, n_)));
    }

    // The same averages, each window summed as average() sums it, for a run of periods side by side.
    void UpdateRange(int first, int last, UpdateMode) {
        // Periods before the longer window is full are dropped, so both passes below have full
        // windows throughout.
        first = std::max(first, out_->first_period());
        if (first > last) return;
        RunOutput out(*out_, first, last);
        const double m = m_, n = n_;
        // Parks the M average in the output. The next pass reads it back through out.value(p) and
        // subtracts the N average, so the two passes can't be swapped or merged into separate
        // outputs.
        for_each_window_sum(*price_, m_, first, last, [&](int p, double sum) { out.set(p, sum / m); });
        for_each_window_sum(*price_, n_, first, last, [&](int p, double sum) { out.set(p, out.value(p) - sum / n); });
        out.finish();
    }

private:
    int m_ = 0, n_ = 0;
    const Series* price_ = nullptr;
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& osc_module() {
    static const Module module = make_module<Osc>("OSC", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
