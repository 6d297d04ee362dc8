// KRI: the distance of the price from its N-period simple average, in percent
// of that average.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/series_math.h"
#include "framework/windows.h"

namespace barwise {
namespace {

// Measures how far the price has strayed from its own simple average and plots that as a signed
// percentage. Prepare must run first, since it binds the price series and creates the output that
// Update reads through pointers. Update then works out each period afresh from the window of
// prices, carrying nothing over from the period before.
const TextTable kTexts{
    {"name", "Kairi Relative Index"},
    {"description", "The distance of the price from its simple average, in percent of the average"},
    {"param_KRI_line_name", "the KRI line"},
};

constexpr StyleIds kStyle{"clrKRI", "widthKRI", "styleKRI"};

class Kri final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kOscillators);
        d.set_accepts_any_source();
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 14, 2, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, named_line("param_KRI_line_name"), kStyle, Color{255, 255, 0});
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        price_ = &price();  // the close of a bar source
        set_name(instance_name(identifier(), ", ", {price_->name(), n_}));
        out_ = &create_styled_output("KRI", DrawKind::Line, name(), "KRI", kStyle, price_->first_period() + n_ + 1);
        out_->set_precision(price_difference_precision(source()));
    }

    void Update(int p, UpdateMode) override {
        if (p < out_->first_period()) return;
        out_->set(p, distance((*price_)[p], average(*price_, last_n(p, n_))));
    }

    // The same averages, each window summed as average() sums it, for a run of periods side by side.
    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, out_->first_period());
        if (first > last) return;
        RunOutput out(*out_, first, last);
        const double n = n_;
        const std::span<const double> price = price_->values();
        for_each_window_sum(*price_, n_, first, last, [&](int p, double sum) { out.set(p, distance(price[p], sum / n)); });
        out.finish();
    }

    // No percentage of a zero average: no distance.
    static double distance(double price, double a) { return a != 0 ? 100 * (price - a) / a : 0; }

private:
    // Window length, read once in Prepare and at least 2 by its declared range.
    int n_ = 0;
    const Series* price_ = nullptr;
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& kri_module() {
    static const Module module = make_module<Kri>("KRI", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
