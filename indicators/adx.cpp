// ADX: the average directional index, an exponential average of the
// directional index 100 |DI+ - DI-| / (DI+ + DI-) of a nested DMI.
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
        if (only_name) return;
        dmi_ = &create_nested("DMI", source(), {n});
        plus_ = &dmi_->output("DIP");
        minus_ = &dmi_->output("DIM");
        // The average of DX is carried here rather than in a nested EMA instance over a DX series.
        dx_first_ = plus_->first_period();
        average_ = ExponentialAverage(n);
        smoothed_ = CarriedState<double>(dx_first_);
        out_ = &create_styled_output("ADX", DrawKind::Line, name(), "ADX", kStyle, dx_first_ + average_.warm_up());
        out_->set_precision(2);
    }

    void Update(int p, UpdateMode mode) override {
        dmi_->update(p, mode);
        if (p < dx_first_) return;
        const double adx = smoothed_.at(p, [this](int i, const double* before) { return average_.next(before, dx(i)); });
        if (p >= out_->first_period()) out_->set(p, adx);
    }

private:
    // The directional index 100 |DI+ - DI-| / (DI+ + DI-); none without any direction.
    double dx(int p) const {
        const double sum = (*plus_)[p] + (*minus_)[p];
        return sum == 0 ? 0 : 100 * (std::fabs((*plus_)[p] - (*minus_)[p]) / sum);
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
    static const Module module = make_module<Adx>("ADX", kTexts, {.honours_name_only = true, .rewrites_every_period = true});
    return module;
}

}  // namespace barwise
