// ATR: the average true range, a simple average of the last N true ranges.
#include <algorithm>

#include "framework/bar_math.h"
#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Average True Range"},
    {"description", "The simple average of the true range of the last N bars"},
    {"param_ATR_line_name", "the ATR line"},
};

constexpr StyleIds kStyle{"clrATR", "widthATR", "styleATR"};

class Atr final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kVolatility);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 14, 2, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_ATR_line_name"), kStyle, Color{0, 255, 0});
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        set_name(instance_name(identifier(), ", ", {source().name(), n_}));
        bars_ = &source();
        const int s = bars_->first_period();
        // Starts one bar after the source, since a true range also takes in the previous close.
        ranges_ = &create_internal(s + 1);
        // One period after the first full window of N true ranges.
        out_ = &create_styled_output("ATR", DrawKind::Line, name(), "ATR", kStyle, s + 1 + n_);
        out_->set_precision(price_difference_precision(source()));
        // The window starts with the output. For a source starting at 0 and N = 14, ranges exist
        // from period 1, the first full window ends at 14, and the output begins at 15 with the
        // average of ranges 2 to 15.
        window_ = WindowSum(context(), *ranges_, n_, out_->first_period());
    }

    void Update(int p, UpdateMode) override {
        if (p < ranges_->first_period()) return;
        // Stored ahead of the output's own check, because the first average needs the ranges of
        // the bars before it.
        ranges_->set(p, true_range(*bars_, p));
        if (p < out_->first_period()) return;
        out_->set(p, window_.average(p));
    }

    // The true range and its window's average, period by period in one loop:
    // the window reads the range just written.
    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, ranges_->first_period());
        if (first > last) return;
        const int shown = out_->first_period(), from = std::max(first, shown);
        RunOutput ranges(*ranges_, first, last), out(*out_, from, last);
        WindowSum::Run window = from <= last ? window_.run(from) : WindowSum::Run{};
        for (int p = first; p <= last; ++p) {
            ranges.set(p, true_range<Choice::Bits>(*bars_, p));
            if (p >= shown) out.set(p, window.average(p));
        }
        window_.keep(window);
        finish(ranges, out);
    }

private:
    int n_ = 0;
    const PriceSource* bars_ = nullptr;
    Series* ranges_ = nullptr;
    OutputSeries* out_ = nullptr;
    WindowSum window_;  // of the last N true ranges
};

}  // namespace

const Module& atr_module() {
    static const Module module = make_module<Atr>("ATR", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
