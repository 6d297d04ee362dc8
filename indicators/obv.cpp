// OBV: on-balance volume, the running sum of each bar's volume signed by
// whether the close rose or fell, seeded with the first bar's volume.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

// Keeps a running balance of volume in the output series itself, with no separate accumulator.
// Each value builds on the one before, so periods must be filled in ascending order from the first
// bar. Prepare refuses a source without volume before it sets anything up.
const TextTable kTexts{
    {"name", "On Balance Volume"},
    {"description", "The running sum of the volume, added when the close rises and taken away when it falls"},
    {"param_V_line_name", "the OBV line"},
    {"assert_hasVolume", "On balance volume needs bars with volume"},
};

constexpr StyleIds kStyle{"clrV", "widthV", "styleV"};

class Obv final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kVolumeIndicators);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_V_line_name"), kStyle, Color{65, 105, 225});
    }

    void Prepare(bool) override {
        if (!source().supports_volume()) fail_with("assert_hasVolume");
        bars_ = &source();
        set_name(instance_name(identifier(), ",", {bars_->name()}));
        out_ = &create_styled_output("OBV", DrawKind::Line, name(), "OBV", kStyle, bars_->first_period());
        out_->set_precision(0);
    }

    void Update(int p, UpdateMode) override {
        const int s = out_->first_period();
        if (p < s) return;
        out_->set(p, p == s ? bars_->volume()[p] : balance(p, (*out_)[p - 1]));
    }

    void UpdateRange(int first, int last, UpdateMode) {
        run_own_state(*out_, out_->first_period(), first, last, [&](int p) { return bars_->volume()[p]; },
                      [&](int p, double before) { return balance(p, before); });
    }

private:
    // The balance at p from the one before: the volume added on a rise, taken away on a fall.
    double balance(int p, double before) const {
        const std::span<const double> close = bars_->close().values();
        const double v = bars_->volume().values()[p];
        return close[p] > close[p - 1] ? before + v : close[p] < close[p - 1] ? before - v : before;
    }

public:

private:
    const PriceSource* bars_ = nullptr;
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& obv_module() {
    static const Module module = make_module<Obv>("OBV", kTexts);
    return module;
}

}  // namespace barwise
