// MVA: the simple moving average of the last N values.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Simple Moving Average"},
    {"description", "The arithmetic mean of the last N values"},
    {"param_MVA_line_name", "the average line"},
};

constexpr StyleIds kStyle{"clrDIP", "widthDIP", "styleDIP"};

class Mva final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OverPrices, group::kMovingAverages);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 7, 1, 10000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_MVA_line_name"), kStyle, Color{255, 255, 0});
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        price_ = &price();
        set_name(instance_name(identifier(), ",", {price_->name(), n_}));
        out_ = &create_styled_output("MVA", DrawKind::Line, name(), "MVA", kStyle, price_->first_period() + n_ - 1);
        window_ = WindowSum(context(), *price_, n_, out_->first_period());
    }

    void Update(int p, UpdateMode) override {
        if (p < out_->first_period()) return;
        out_->set(p, window_.average(p));
    }

    void UpdateRange(int first, int last, UpdateMode) {
        window_.average_into(*out_, std::max(first, out_->first_period()), last);
    }

private:
    int n_ = 0;
    const Series* price_ = nullptr;
    OutputSeries* out_ = nullptr;
    WindowSum window_;
};

}  // namespace

const Module& mva_module() {
    static const Module module = make_module<Mva>("MVA", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
