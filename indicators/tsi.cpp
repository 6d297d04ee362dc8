// TSI: the true strength index. The price change smoothed twice by
// exponential averages, in percent of the absolute change smoothed alike.
#include <algorithm>
#include <cmath>

#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "True Strength Index"},
    {"description", "The doubly smoothed price change in percent of the doubly smoothed absolute change"},
    {"param_N_name", "First smoothing periods"},
    {"param_N_description", "The periods of the first exponential smoothing"},
    {"param_M_name", "Second smoothing periods"},
    {"param_M_description", "The periods of the second exponential smoothing"},
    {"param_TSI_line_name", "the TSI line"},
};

constexpr StyleIds kStyle{"clrTSI", "widthTSI", "styleTSI"};

class Tsi final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OwnPane, group::kOscillators);
        d.add_group(kCalculationGroup);
        d.add_integer("N", d.text("param_N_name"), d.text("param_N_description"), 7, 2, 1000);
        d.add_integer("M", d.text("param_M_name"), d.text("param_M_description"), 14, 2, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_TSI_line_name"), kStyle, Color{255, 0, 0});
    }

    void Prepare(bool only_name) override {
        const int n = param_int("N"), m = param_int("M");
        price_ = &price();
        set_name(instance_name(identifier(), ", ", {price_->name(), n, m}));
        if (only_name) return;
        change_ = &create_internal(price_->first_period() + 1);
        size_ = &create_internal(price_->first_period() + 1);
        change_first_ = &create_nested("EMA", *change_, {n});
        size_first_ = &create_nested("EMA", *size_, {n});
        change_second_ = &create_nested("EMA", change_first_->main(), {m});
        size_second_ = &create_nested("EMA", size_first_->main(), {m});
        change_smoothed_ = &change_second_->main();
        size_smoothed_ = &size_second_->main();
        out_ = &create_styled_output("TSI", DrawKind::Line, name(), "TSI", kStyle,
                                     std::max(change_smoothed_->first_period(), size_smoothed_->first_period()));
        out_->set_precision(2);
    }

    void Update(int p, UpdateMode mode) override {
        if (p >= change_->first_period()) {
            const double change = (*price_)[p] - (*price_)[p - 1];
            change_->set(p, change);
            size_->set(p, std::fabs(change));
        }
        // Each second smoothing reads its first smoothing at p.
        change_first_->update(p, mode);
        size_first_->update(p, mode);
        change_second_->update(p, mode);
        size_second_->update(p, mode);
        if (p < out_->first_period()) return;
        const double size = (*size_smoothed_)[p];
        // The ratio first: a series that only rises gives exactly 100.
        out_->set(p, size == 0 ? 0 : 100 * ((*change_smoothed_)[p] / size));
    }

private:
    const Series* price_ = nullptr;
    Series* change_ = nullptr;
    Series* size_ = nullptr;  // the absolute change
    NestedIndicator* change_first_ = nullptr;
    NestedIndicator* size_first_ = nullptr;
    NestedIndicator* change_second_ = nullptr;
    NestedIndicator* size_second_ = nullptr;
    const OutputSeries* change_smoothed_ = nullptr;
    const OutputSeries* size_smoothed_ = nullptr;
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& tsi_module() {
    static const Module module = make_module<Tsi>("TSI", kTexts, {.honours_name_only = true, .rewrites_every_period = true});
    return module;
}

}  // namespace barwise
