// EMA: exponential moving average with factor 2 / (N + 1), run from the first
// value of the series and shown after a warm-up of floor(1.5 N) periods.
#include <algorithm>

#include "framework/carried_state.h"
#include "framework/conventions.h"
#include "framework/exponential_average.h"
#include "framework/module.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Exponential Moving Average"},
    {"description", "An average that weighs recent values more, with factor 2 / (N + 1)"},
    {"param_EMA_line_name", "the average line"},
};

constexpr StyleIds kStyle{"clrEMA", "widthEMA", "styleEMA"};

class Ema final : public Instance {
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
        price_ = &price();
        set_name(instance_name(identifier(), ",", {price_->name(), n}));
        if (only_name) return;
        average_ = ExponentialAverage(n);
        first_ = price_->first_period();
        running_ = CarriedState<double>(first_);
        out_ = &create_styled_output("EMA", DrawKind::Line, name(), "EMA", kStyle, first_ + average_.warm_up());
    }

    void Update(int p, UpdateMode) override {
        if (p < first_) return;
        const double e = running_.at(p, [this](int i, const double* before) { return step(i, before); });
        if (p >= out_->first_period()) out_->set(p, e);
    }

    void UpdateRange(int first, int last, UpdateMode) {
        if (last < first_) return;
        first = std::max(first, first_);
        auto step = [this](int i, const double* before) { return this->step(i, before); };
        auto running = running_.run(first, last, step);
        const int shown = out_->first_period();
        RunOutput out(*out_, std::max(first, shown), last);
        for (int p = first; p <= last; ++p) {
            const double e = running.next(p);
            if (p >= shown) out.set(p, e);
        }
        running_.keep(running);
        out.finish();
    }

private:
    // E at period i from E at i - 1.
    double step(int i, const double* before) const { return average_.next(before, price_->values()[i]); }

    ExponentialAverage average_;
    int first_ = 0;
    const Series* price_ = nullptr;
    CarriedState<double> running_;  // E, the average from the first value on
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& ema_module() {
    static const Module module = make_module<Ema>("EMA", kTexts, {.honours_name_only = true, .rewrites_every_period = true});
    return module;
}

}  // namespace barwise
