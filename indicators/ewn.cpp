// EWN: the wave count. A small state machine over the wave oscillator and the
// wave trend labels the current wave 0 (none yet), 3, 4 or 5, keeping the
// oscillator's high of wave 3 and of wave 5 per period.
#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/series_math.h"
#include "framework/waves.h"
#include "framework/windows.h"

namespace barwise {
namespace {

const TextTable kTexts{
    wave_texts(),
    {
        {"name", "Wave Count"},
        {"description", "The current wave, 3, 4 or 5, from the wave oscillator and its trend"},
        {"param_EWN_line_name", "the wave count line"},
    },
};

constexpr StyleIds kStyle{"clrEWN", "widthEWN", "styleEWN"};

// An oscillator high that holds nothing yet.
constexpr double kNothing = -999;
// The median prices over which a wave 5 must reach a new high to start.
constexpr int kHighWindow = 5;

class Ewn final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kWaves);
        declare_wave_calculation(d);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_EWN_line_name"), kStyle, Color{255, 0, 0});
    }

    void Prepare(bool) override {
        const ParameterSet& values = parameters();
        oscillator_ = &create_nested("EWO", source(), nested_oscillator_values(values));
        trend_ = &create_nested("EW", source(),
                                {param_int("Trigger"), param_int("Period"), param_int("FastN"), param_int("SlowN")});
        osc_ = &oscillator_->main();
        et_ = &trend_->main();
        median_ = &source().median();
        s_ = source().first_period();
        set_name(wave_name(identifier(), source().name(), values));
        hi_osc_ = &create_internal(0);
        hi_osc2_ = &create_internal(0);
        out_ = &create_styled_output("EWN", DrawKind::Line, name(), "EWN", kStyle, et_->first_period() + 1);
        out_->set_precision(4);
        out_->add_level(0);
        out_->add_level(5);
        highest_median_ = WindowExtreme<ExtremeKind::Highest>(context(), *median_, kHighWindow, out_->first_period(),
                                                              ExtremePeriods::NotKept);
    }

    void Update(int p, UpdateMode mode) override {
        oscillator_->update(p, mode);
        trend_->update(p, mode);
        if (p >= s_) carry(p);
    }

    // The oscillator and the trend over their own runs first, then the machine
    // period by period over what they wrote.
    void UpdateRange(int first, int last, UpdateMode mode) {
        oscillator_->update_range(first, last, mode);
        trend_->update_range(first, last, mode);
        for (int p = std::max(first, s_); p <= last; ++p) carry(p);
    }

private:
    // The state is carried to every period from the source's first on, and
    // moved on from the first shown period.
    void carry(int p) {
        const bool first = p == s_;
        double hi = first ? kNothing : (*hi_osc_)[p - 1];
        double hi2 = first ? kNothing : (*hi_osc2_)[p - 1];
        double wave = first ? 0 : (*out_)[p - 1];
        if (p >= out_->first_period()) step(p, wave, hi, hi2);
        hi_osc_->set(p, hi);
        hi_osc2_->set(p, hi2);
        out_->set(p, wave);
    }

    // One period of the machine: hi and hi2 are the wave-3 and wave-5 highs.
    void step(int p, double& wave, double& hi, double& hi2) {
        const double osc = (*osc_)[p], et = (*et_)[p];
        if (et == 1 && (*et_)[p - 1] == -1 && osc > 0) {
            hi = osc;
            wave = 3;
        }
        if (wave == 3) {
            if (osc > hi) hi = osc;
            if (osc <= 0 && et == 1) wave = 4;
        }
        const double himean = highest_median_.update(p).value;
        if (wave == 4 && (*median_)[p] == himean && osc >= 0) {
            wave = 5;
            hi2 = osc;
        }
        if (wave == 5 && osc > hi2) hi2 = osc;
        // A wave 5 above wave 3 while rising is the new wave 3.
        if (wave == 5 && hi2 > hi && et == 1) {
            wave = 3;
            hi = hi2;
            hi2 = kNothing;
        }
        if (wave == 5 && et == -1) {
            wave = 3;
            hi = kNothing;
            hi2 = kNothing;
        }
    }

    NestedIndicator* oscillator_ = nullptr;
    NestedIndicator* trend_ = nullptr;
    const OutputSeries* osc_ = nullptr;
    const OutputSeries* et_ = nullptr;
    const Series* median_ = nullptr;
    int s_ = 0;
    Series* hi_osc_ = nullptr;
    Series* hi_osc2_ = nullptr;
    OutputSeries* out_ = nullptr;
    WindowExtreme<ExtremeKind::Highest> highest_median_;  // of the last kHighWindow median prices
};

}  // namespace

const Module& ewn_module() {
    static const Module module = make_module<Ewn>("EWN", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
