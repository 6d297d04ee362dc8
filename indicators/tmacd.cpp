// TMACD: the short less the long triangular average, drawn as a histogram.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

// Two nested TMA indicators on the same price do the averaging; this class holds no window and
// only subtracts the long line from the short one. Prepare creates them before the output, whose
// start depends on theirs, and both update methods bring the nested pair up to date before reading
// it.
const TextTable kTexts{
    {"name", "Triangular MACD"},
    {"description", "The short less the long triangular moving average"},
    {"param_SN_name", "Short TMA periods"},
    {"param_SN_description", "The periods of the short triangular average"},
    {"param_LN_name", "Long TMA periods"},
    {"param_LN_description", "The periods of the long triangular average"},
    {"param_TMACD_line_name", "the histogram"},
};

constexpr StyleIds kStyle{"clrTMACD", "", ""};

class Tmacd final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OwnPane, group::kOscillators);
        d.add_group(kCalculationGroup);
        d.add_integer("SN", d.text("param_SN_name"), d.text("param_SN_description"), 7, 2, 1000);
        d.add_integer("LN", d.text("param_LN_name"), d.text("param_LN_description"), 14, 2, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_TMACD_line_name"), kStyle, Color{255, 0, 0});
    }

    void Prepare(bool) override {
        const int sn = param_int("SN"), ln = param_int("LN");
        // Equal periods are refused too, as the two averages would then be the same and the
        // difference 0 throughout.
        if (ln <= sn) fail("The short TMA period must be smaller than long TMA period");
        const Series& price = this->price();
        short_ = &create_nested("TMA", price, {sn});
        long_ = &create_nested("TMA", price, {ln});
        short_line_ = &short_->main();
        long_line_ = &long_->main();
        set_name(instance_name(identifier(), ", ", {price.name(), sn, ln}));
        // The difference needs both lines, so it starts with the later one: with prices from 0, SN
        // = 7 uses windows of 4 and starts at 8, LN = 14 uses windows of 8 and starts at 16, so
        // the histogram starts at 16.
        out_ = &create_styled_output("TMACD", DrawKind::Histogram, name(), "TMACD", kStyle,
                                     std::max(short_line_->first_period(), long_line_->first_period()));
        out_->set_precision(price_difference_precision(source()));
    }

    void Update(int p, UpdateMode mode) override {
        // Both run ahead of the check on p, since they fill their inner averages before the
        // histogram's first period.
        short_->update(p, mode);
        long_->update(p, mode);
        if (p < out_->first_period()) return;
        out_->set(p, (*short_line_)[p] - (*long_line_)[p]);
    }

    void UpdateRange(int first, int last, UpdateMode mode) {
        // The nested indicators clip the range for themselves; only the subtraction is cut to the
        // histogram's start.
        short_->update_range(first, last, mode);
        long_->update_range(first, last, mode);
        difference(*short_line_, *long_line_, *out_, std::max(first, out_->first_period()), last);
    }

private:
    NestedIndicator* short_ = nullptr;
    NestedIndicator* long_ = nullptr;
    const OutputSeries* short_line_ = nullptr;
    const OutputSeries* long_line_ = nullptr;
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& tmacd_module() {
    static const Module module = make_module<Tmacd>("TMACD", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
