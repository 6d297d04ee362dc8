// EW: the wave trend. The wave oscillator turns it to 1 or -1 when it reaches
// the window's high or low; a falling trend turns up once the oscillator
// climbs above Trigger percent of the window's depth, a rising one turns down
// once it falls below Trigger percent of the window's height, mirrored.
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
        {"name", "Wave Trend"},
        {"description", "The trend of the wave oscillator: 1 rising, -1 falling, 0 not yet known"},
        {"param_EW_line_name", "the trend line"},
    },
};

constexpr StyleIds kStyle{"clrEW", "widthEW", "styleEW"};

class Ew final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kWaves);
        declare_wave_calculation(d);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_EW_line_name"), kStyle, Color{0, 255, 255});
    }

    void Prepare(bool) override {
        period_ = param_int("Period");
        trigger_ = param_int("Trigger") / 100.0;
        oscillator_ = &create_nested("EWO", source(), nested_oscillator_values(parameters()));
        osc_ = &oscillator_->main();
        set_name(wave_name(identifier(), source().name(), parameters()));
        out_ = &create_styled_output("EW", DrawKind::Line, name(), "EW", kStyle, osc_->first_period() + period_);
        out_->set_precision(4);
        for (double level : {-1, 0, 1}) out_->add_level(level);
        lowest_ = WindowExtreme<ExtremeKind::Lowest>(context(), *osc_, period_, out_->first_period(),
                                                     ExtremePeriods::NotKept);
        highest_ = WindowExtreme<ExtremeKind::Highest>(context(), *osc_, period_, out_->first_period(),
                                                       ExtremePeriods::NotKept);
    }

    // The trend is written at every period, below the first as 0, so that
    // the first shown period starts from no trend.
    void Update(int p, UpdateMode mode) override {
        oscillator_->update(p, mode);
        out_->set(p, 0);
        if (p < out_->first_period()) return;
        out_->set(p, trend(p, (*out_)[p - 1]));
    }

    // The trend is this line's own state, also below its first period (0 there).
    void UpdateRange(int first, int last, UpdateMode mode) {
        oscillator_->update_range(first, last, mode);
        RunOutput out(*out_, first, last);
        double before = (*out_)[first - 1];
        for (int p = first; p <= last; ++p) {
            before = p < out_->first_period() ? 0 : trend(p, before);
            out.set(p, before);
        }
        out.finish();
    }

private:
    // The trend at p from the trend at p - 1.
    double trend(int p, double before) {
        const double lowest = lowest_.update(p).value, highest = highest_.update(p).value, last = (*osc_)[p];
        double trend = before;
        if (trend == 0) {
            if (last == highest) trend = 1;
            if (last == lowest) trend = -1;
        }
        if (lowest < 0 && trend == -1 && last > -trigger_ * lowest) trend = 1;
        if (highest > 0 && trend == 1 && last < -trigger_ * highest) trend = -1;
        return trend;
    }

public:

private:
    int period_ = 0;
    double trigger_ = 0;  // Trigger as a fraction
    NestedIndicator* oscillator_ = nullptr;
    const OutputSeries* osc_ = nullptr;
    OutputSeries* out_ = nullptr;
    WindowExtreme<ExtremeKind::Lowest> lowest_;  // of the last Period oscillator values
    WindowExtreme<ExtremeKind::Highest> highest_;
};

}  // namespace

const Module& ew_module() {
    static const Module module = make_module<Ew>("EW", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
