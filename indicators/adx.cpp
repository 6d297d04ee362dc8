// ADX: the average directional index, an exponential average of the
// directional index 100 |DI+ - DI-| / (DI+ + DI-) of a nested DMI.
#include <cmath>

#include "framework/conventions.h"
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
        dx_ = &create_internal(plus_->first_period());
        average_ = &create_nested("EMA", *dx_, {n});
        smoothed_ = &average_->main();
        out_ = &create_styled_output("ADX", DrawKind::Line, name(), "ADX", kStyle, smoothed_->first_period());
        out_->set_precision(2);
    }

    void Update(int p, UpdateMode mode) override {
        dmi_->update(p, mode);
        if (p < dx_->first_period()) return;
        const double sum = (*plus_)[p] + (*minus_)[p];
        dx_->set(p, sum == 0 ? 0 : 100 * (std::fabs((*plus_)[p] - (*minus_)[p]) / sum));
        if (p < out_->first_period()) return;
        average_->update(p, mode);
        out_->set(p, (*smoothed_)[p]);
    }

private:
    NestedIndicator* dmi_ = nullptr;
    const OutputSeries* plus_ = nullptr;
    const OutputSeries* minus_ = nullptr;
    Series* dx_ = nullptr;
    NestedIndicator* average_ = nullptr;
    const OutputSeries* smoothed_ = nullptr;
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& adx_module() {
    static const Module module = make_module<Adx>("ADX", kTexts, {.honours_name_only = true, .rewrites_every_period = true});
    return module;
}

}  // namespace barwise
