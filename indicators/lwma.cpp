// LWMA: the linear-weighted moving average of the last N values.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Linear Weighted Moving Average"},
    {"description", "An average of the last N values weighted 1 to N from the oldest to the newest"},
    {"param_LWMA_line_name", "the average line"},
};

constexpr StyleIds kStyle{"clrLWMA", "widthLWMA", "styleLWMA"};

// Prepare ties a weighted window to the price and to the output's first period. Update then asks
// window_ for the average at one period, while UpdateRange asks a local run of it for a stretch.
class Lwma final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OverPrices, group::kMovingAverages);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 14, 1, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_LWMA_line_name"), kStyle, Color{0, 255, 0});
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        price_ = &price();
        set_name(instance_name(identifier(), ", ", {price_->name(), n_}));
        // The first value needs N prices: with N = 14 and prices from period 0, the line starts at
        // period 13.
        out_ = &create_styled_output("LWMA", DrawKind::Line, name(), "LWMA", kStyle, price_->first_period() + n_ - 1);
        window_ = WeightedWindowSum(context(), *price_, n_, out_->first_period());
    }

    void Update(int p, UpdateMode) override {
        if (p < out_->first_period()) return;
        // Weights rise towards p: for N = 3 and prices 10, 11, 13 the average is (1*10 + 2*11 +
        // 3*13) / 6, about 11.83.
        out_->set(p, window_.linear_weighted_average(p));
    }

    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, out_->first_period());
        // A stretch that ends before the first full window writes nothing and leaves window_
        // untouched.
        if (first > last) return;
        WeightedWindowSum::Run window = window_.run(first);
        RunOutput out(*out_, first, last);
        for (int p = first; p <= last; ++p) out.set(p, window.linear_weighted_average(p));
        // The loop worked on the local run, so its state goes back to the member here.
        window_.keep(window);
        out.finish();
    }

private:
    int n_ = 0;
    const Series* price_ = nullptr;
    OutputSeries* out_ = nullptr;
    WeightedWindowSum window_;
};

}  // namespace

const Module& lwma_module() {
    static const Module module = make_module<Lwma>("LWMA", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
