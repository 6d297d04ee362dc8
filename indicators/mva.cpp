// MVA: the simple moving average of the last N values.
#include "framework/average_lines.h"
#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

// Wires a SimpleAverageLine to the price and a styled output in Prepare, then leaves all the
// computing to it, whether for one period or a run.
const TextTable kTexts{
    {"name", "Simple Moving Average"},
    {"description", "The arithmetic mean of the last N values"},
    {"param_MVA_line_name", "the average line"},
};

constexpr StyleIds kStyle{"clrDIP", "widthDIP", "styleDIP"};

class Mva final : public Instance, public OffersLine<SimpleAverageLine> {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OverPrices, group::kMovingAverages);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 7, 1, 10000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_MVA_line_name"), kStyle, Color{255, 255, 0});
    }

    void Prepare(bool) override {
        const int n = param_int("N");
        const Series& price = this->price();
        set_name(instance_name(identifier(), ",", {price.name(), n}));
        // The line starts at the first full window: a price starting at 0 with N 7 gives period 6.
        OutputSeries& out =
            create_styled_output("MVA", DrawKind::Line, name(), "MVA", kStyle, price.first_period() + n - 1);
        // Each Prepare replaces the line object, so it follows the current N, price and output.
        line_ = SimpleAverageLine(context(), price, out, n);
    }

    void Update(int p, UpdateMode) override { line_.update(p); }
    void UpdateRange(int first, int last, UpdateMode) { line_.update_range(first, last); }
    // Returns the very object that Update advances, by reference, so the reference is good only
    // while this instance lives.
    SimpleAverageLine& line() override { return line_; }

private:
    SimpleAverageLine line_;  // the average of the last N values
};

}  // namespace

const Module& mva_module() {
    static const Module module = make_module<Mva>("MVA", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
