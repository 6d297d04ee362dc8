// ADX: the average directional index, an exponential average of the
// directional index 100 |DI+ - DI-| / (DI+ + DI-) of a nested DMI.
#include <algorithm>
#include <cmath>

#include "framework/carried_state.h"
#include "framework/conventions.h"
#include "framework/exponential_average.h"
#include "framework/module.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Average Directional Index"},
    {"description", "How strongly the price trends, whatever its direction"},
    {"param_ADX_line_name", "the ADX line"},
};

constexpr StyleIds kStyle{"clrADX", "widthADX", "styleADX"};

// A nested DMI supplies DI+ and DI-, dx() turns them into one value per period, and an exponential
// average carried in smoothed_ turns that into the ADX. Update and UpdateRange share step(), so
// both follow the same recurrence.
class Adx final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kTrendStrength);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 14, 2, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_ADX_line_name"), kStyle, Color{255, 255, 0});
    }

    void Prepare(bool only_name) override {
        const int n = param_int("N");
        set_name(instance_name(identifier(), ", ", {source().name(), n}));
        // Only the name is wanted here, so it is set first and nothing is created. After such a
        // call the pointers are still null and the instance cannot be updated.
        if (only_name) return;
        dmi_ = &create_nested("DMI", source(), {n});
        plus_ = &dmi_->output("DIP");
        minus_ = &dmi_->output("DIM");
        // The average of DX is carried here rather than in a nested EMA instance over a DX series.
        dx_first_ = plus_->first_period();
        average_ = ExponentialAverage(n);
        smoothed_ = CarriedState<double>(dx_first_);
        // The average starts at dx_first_ but is shown only once its warm-up has passed.
        out_ = &create_styled_output("ADX", DrawKind::Line, name(), "ADX", kStyle, dx_first_ + average_.warm_up());
        out_->set_precision(2);
    }

    void Update(int p, UpdateMode mode) override {
        dmi_->update(p, mode);
        if (p < dx_first_) return;
        const double adx = smoothed_.at(p, [this](int i, const double* before) { return step(i, before); });
        // During the warm-up the average still moves on, but its value is not written.
        if (p >= out_->first_period()) out_->set(p, adx);
    }

    void UpdateRange(int first, int last, UpdateMode mode) {
        dmi_->update_range(first, last, mode);
        // The range is cut to the first DX and not to the first shown period, because the average
        // must also take in the warm-up periods.
        first = std::max(first, dx_first_);
        if (first > last) return;
        auto step = [this](int i, const double* before) { return this->step(i, before); };
        auto smoothed = smoothed_.run(first, last, step);
        const int shown = out_->first_period();
        // A range that ends within the warm-up leaves this output nothing to set, while the loop
        // below still advances the average.
        RunOutput out(*out_, std::max(first, shown), last);
        for (int p = first; p <= last; ++p) {
            const double adx = smoothed.next(p);
            if (p >= shown) out.set(p, adx);
        }
        // The loop advanced a local run, so its state is handed back for later updates to continue
        // from.
        smoothed_.keep(smoothed);
        out.finish();
    }

private:
    // The pointer to the value before is passed on unread, which leaves the start of the average
    // to ExponentialAverage.
    double step(int i, const double* before) const { return average_.next(before, dx(i)); }

    // The directional index 100 |DI+ - DI-| / (DI+ + DI-); none without any direction.
    double dx(int p) const {
        const double plus = plus_->values()[p], minus = minus_->values()[p];
        const double sum = plus + minus;
        // DI+ 30 and DI- 10 give 100 * (20 / 40) = 50. When both are 0 the quotient would be 0 /
        // 0, a NaN that the average would carry into later periods.
        return sum == 0 ? 0 : 100 * (std::fabs(plus - minus) / sum);
    }

    NestedIndicator* dmi_ = nullptr;
    const OutputSeries* plus_ = nullptr;
    const OutputSeries* minus_ = nullptr;
    int dx_first_ = 0;
    ExponentialAverage average_;
    CarriedState<double> smoothed_;  // the average of DX
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& adx_module() {
    // The name-only flag matches the early return in Prepare, and the two must change together.
    static const Module module = make_module<Adx>("ADX", kTexts, {.honours_name_only = true, .rewrites_every_period = true});
    return module;
}

}  // namespace barwise
