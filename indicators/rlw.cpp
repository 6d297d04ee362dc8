// RLW: the percent range (%R), where the close sits in the high-low range of
// the last N bars: 0 at the highest high, -100 at the lowest low.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"

namespace barwise {
namespace {

// Places each close within the high-low range of its last N bars and draws that as a percentage
// from -100 to 0, with level lines in a separate pane. Prepare checks the levels, then creates the
// output and the range window that depends on it. Update and UpdateRange pass each period through
// the same range_ member and turn the extremes into a reading with percent_range.
const TextTable kTexts{
    {"name", "Williams' Percent Range"},
    {"description", "The position of the close in the range of the last N bars, from -100 to 0"},
    {"param_RLW_line_name", "the %R line"},
};

constexpr StyleIds kStyle{"clrRLW", "widthRLW", "styleRLW"};

class Rlw final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kClassicOscillators);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 14, 2, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_RLW_line_name"), kStyle, Color{255, 0, 0});
        declare_overbought_oversold(d, -20, -80, -100, 0);
    }

    void Prepare(bool) override {
        // The level order is checked first, before the name, the output or the window is set up
        // from the parameters.
        if (!levels_in_order(parameters())) fail_with("R_error_bought_bigger_sold");
        n_ = param_int("N");
        bars_ = &source();
        close_ = &bars_->close();
        set_name(instance_name(identifier(), ", ", {source().name(), n_}));
        out_ = &create_styled_output("RLW", DrawKind::Line, name(), "%R", kStyle, source().first_period() + n_ - 1);
        // The window starts where the output does, so out_ must exist by now. With bars from
        // period 0 and N = 14 that is period 13.
        range_ = WindowRange(context(), *bars_, n_, out_->first_period());
        out_->set_precision(2);
        out_->add_level(0);
        add_styled_level(*out_, parameters(), param_int("overbought"));
        add_styled_level(*out_, parameters(), param_int("oversold"));
        out_->add_level(-100);
    }

    void Update(int p, UpdateMode) override {
        if (p < out_->first_period()) return;
        out_->set(p, percent_range(p, range_.update(p)));
    }

    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, out_->first_period());
        if (first > last) return;
        RunOutput out(*out_, first, last);
        for (int p = first; p <= last; ++p) out.set(p, percent_range(p, range_.update(p)));
        out.finish();
    }

private:
    // With a high of 110, a low of 100 and a close of 108 the result is 100 * (108 - 110) / 10 =
    // -20. When both extremes are equal the division would be 0 / 0, so 0 is returned, the same
    // reading as a close at the highest high.
    double percent_range(int p, const MinMax& range) const {
        const double hh = range.max.value, ll = range.min.value;
        // An empty range has no position in it.
        return hh == ll ? 0 : 100 * (close_->values()[p] - hh) / (hh - ll);
    }

    int n_ = 0;
    const PriceSource* bars_ = nullptr;
    const Series* close_ = nullptr;
    OutputSeries* out_ = nullptr;
    WindowRange range_;
};

}  // namespace

const Module& rlw_module() {
    static const Module module = make_module<Rlw>("RLW", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
