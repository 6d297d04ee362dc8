// TMA: the triangular moving average, a simple average of a simple average,
// both over floor(N/2) + 1 values.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"

namespace barwise {
namespace {

// Averages the price over a window and then averages those averages over a window of the same
// length, so prices in the middle of the span weigh most. Each period stores the inner average
// before the outer window reads it. For N = 14 both windows hold 8 values and the result spans 15
// prices, with weights rising from 1/64 to 8/64 and falling back.
const TextTable kTexts{
    {"name", "Triangular Moving Average"},
    {"description", "A simple average of a simple average, both over N/2 + 1 values"},
    {"param_TMA_line_name", "the average line"},
};

constexpr StyleIds kStyle{"clrTMA", "widthTMA", "styleTMA"};

class Tma final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OverPrices, group::kMovingAverages);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 14, 1, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, single_line("param_TMA_line_name"), kStyle, Color{0, 255, 255});
    }

    void Prepare(bool) override {
        const int n = param_int("N");
        // Integer division rounds down: N = 13 gives 7, N = 14 gives 8, and the smallest N, 1,
        // gives 1, so a window is never empty.
        l_ = n / 2 + 1;  // both windows have L values, for odd and even N alike
        price_ = &price();
        const int s = price_->first_period();
        set_name(instance_name(identifier(), ", ", {price_->name(), n}));
        first_average_ = &create_internal(s + l_);
        // Each stage starts L periods after its input, one later than its first full window. With
        // s = 0 and L = 8, the inner average starts at 8 and the line at 16, averaging periods 9
        // to 16.
        out_ = &create_styled_output("TMA", DrawKind::Line, name(), "TMA", kStyle, s + 2 * l_);
        first_window_ = WindowSum(context(), *price_, l_, first_average_->first_period());
        second_window_ = WindowSum(context(), *first_average_, l_, out_->first_period());
    }

    void Update(int p, UpdateMode) override {
        if (p < first_average_->first_period()) return;
        first_average_->set(p, first_window_.average(p));
        if (p < out_->first_period()) return;
        out_->set(p, second_window_.average(p));
    }

    // One window after the other: in one loop, the second would read each first average just written.
    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, first_average_->first_period());
        if (first > last) return;
        first_window_.average_into(*first_average_, first, last);
        second_window_.average_into(*out_, std::max(first, out_->first_period()), last);
    }

private:
    int l_ = 0;
    const Series* price_ = nullptr;
    Series* first_average_ = nullptr;  // W
    OutputSeries* out_ = nullptr;
    WindowSum first_window_, second_window_;
};

}  // namespace

const Module& tma_module() {
    static const Module module = make_module<Tma>("TMA", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
