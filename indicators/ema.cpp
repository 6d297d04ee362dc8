// EMA: exponential moving average with factor 2 / (N + 1), run from the first
// value of the series and shown after a warm-up of floor(1.5 N) periods.
#include "framework/average_lines.h"
#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

// Draws an exponential average of the chosen price by handing the arithmetic to an
// ExponentialAverageLine. Prepare builds that line from the price, the average for N and the
// output; Update and UpdateRange then only forward to it, and line() exposes the same object by
// reference, so its state is shared with whoever asks for it.
const TextTable kTexts{
    {"name", "Exponential Moving Average"},
    {"description", "An average that weighs recent values more, with factor 2 / (N + 1)"},
    {"param_EMA_line_name", "the average line"},
};

constexpr StyleIds kStyle{"clrEMA", "widthEMA", "styleEMA"};

class Ema final : public Instance, public OffersLine<ExponentialAverageLine> {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OverPrices, group::kMovingAverages);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 10, 1, 10000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_EMA_line_name"), kStyle, Color{0, 255, 0});
    }

    void Prepare(bool only_name) override {
        const int n = param_int("N");
        const Series& price = this->price();
        set_name(instance_name(identifier(), ",", {price.name(), n}));
        // A name-only call stops here: the name is set, but no output is created and line_ keeps
        // its default state, so a full Prepare is needed before updates.
        if (only_name) return;
        const ExponentialAverage average(n);
        // The output starts warm_up() periods after the price does, so a change of N also moves
        // the first period shown.
        OutputSeries& out = create_styled_output("EMA", DrawKind::Line, name(), "EMA", kStyle,
                                                 price.first_period() + average.warm_up());
        line_ = ExponentialAverageLine(price, average, out);
    }

    void Update(int p, UpdateMode) override { line_.update(p); }
    void UpdateRange(int first, int last, UpdateMode) { line_.update_range(first, last); }
    ExponentialAverageLine& line() override { return line_; }

private:
    ExponentialAverageLine line_;  // E, the average from the first value on
};

}  // namespace

const Module& ema_module() {
    static const Module module = make_module<Ema>("EMA", kTexts, {.honours_name_only = true, .rewrites_every_period = true});
    return module;
}

}  // namespace barwise
