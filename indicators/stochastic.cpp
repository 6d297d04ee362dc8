// STOCHASTIC: the general stochastic. K is the fast %K smoothed over SD
// periods by a simple or exponential average, or by the ratio of the window
// sums of numerators and ranges ("FS"); D is K smoothed over D periods.
#include <algorithm>
#include <string>

#include "framework/bar_math.h"
#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"
#include "framework/stochastic_lines.h"

namespace barwise {
namespace {

// Each period passes through three stages: write_fast_k stores the numerator, range and fast %K, a
// smoothing stage turns them into k_line_, and a nested average of k_line_ gives d_line_. Prepare
// chooses the smoothing of K once: a nested indicator working on fast_, or two window sums over
// the numerators and ranges. Whether k_average_ is null records that choice, and both update
// methods branch on it. Each stage reads series written by the one before, so the stages keep
// their order in Update and UpdateRange alike.
const TextTable kTexts{
    {"name", "Stochastic Oscillator"},
    {"description", "The fast %K smoothed by a chosen method, and its average"},
    {"param_K_name", "%K periods"},
    {"param_K_description", "The number of bars whose high-low range the close is placed in"},
    {"param_SD_name", "Slowing periods"},
    {"param_SD_description", "The number of periods the fast %K is smoothed over"},
    {"param_D_name", "%D periods"},
    {"param_D_description", "The number of periods K is smoothed over"},
    {"param_MVAT_K_name", "%K smoothing"},
    {"param_MVAT_K_description", "How the fast %K is smoothed"},
    {"param_MVAT_D_name", "%D smoothing"},
    {"param_MVAT_D_description", "How K is smoothed into D"},
    {"param_MVAT_MVA_name", "Simple"},
    {"param_MVAT_MVA_description", "A simple moving average"},
    {"param_MVAT_EMA_name", "Exponential"},
    {"param_MVAT_EMA_description", "An exponential moving average"},
    {"param_MVAT_FS_name", "Sum ratio"},
    {"param_MVAT_FS_description", "The summed distances from the lowest low over the summed ranges"},
    {"param_K_line_name", "the K line"},
    {"param_K_line_desc", "the smoothed %K line"},
    {"param_D_line_name", "the D line"},
    {"param_D_line_desc", "the %D line"},
};

// Smoothing by the ratio of window sums, computed here rather than nested.
constexpr std::string_view kSumRatio = "FS";

// The id builds the keys of the parameter's texts, and each method string serves as part of a text
// key, as the stored value and, except for the sum ratio, as the name Prepare passes to
// create_nested. A new method therefore needs its texts in kTexts and an indicator of that name.
// The sum ratio is offered only on request, since it works on numerators and ranges, and the D
// stage has only the K line to smooth.
void declare_method(Declaration& d, const std::string& id, bool with_sum_ratio) {
    d.add_choice(id, d.text("param_" + id + "_name"), d.text("param_" + id + "_description"), "MVA");
    for (std::string method : {"MVA", "EMA", "FS"}) {
        if (method == kSumRatio && !with_sum_ratio) continue;
        d.add_alternative(id, d.text("param_MVAT_" + method + "_name"), d.text("param_MVAT_" + method + "_description"),
                          method);
    }
}

class Stochastic final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kClassicOscillators);
        d.add_group(kCalculationGroup);
        d.add_integer("K", d.text("param_K_name"), d.text("param_K_description"), 5, 2, 1000);
        d.add_integer("SD", d.text("param_SD_name"), d.text("param_SD_description"), 3, 2, 1000);
        d.add_integer("D", d.text("param_D_name"), d.text("param_D_description"), 3, 2, 1000);
        declare_method(d, "MVAT_K", true);
        declare_method(d, "MVAT_D", false);
        declare_stochastic_lines(d);
    }

    void Prepare(bool) override {
        k_ = param_int("K");
        sd_ = param_int("SD");
        const int d = param_int("D");
        const std::string& k_method = param_text("MVAT_K");
        const std::string& d_method = param_text("MVAT_D");
        if (!levels_in_order(parameters())) fail_with("R_error_bought_bigger_sold");
        set_name(instance_name(identifier(), ", ", {source().name(), k_, d, sd_, k_method, d_method}));

        bars_ = &source();
        const int fast_first = bars_->first_period() + k_;
        // Numerators and ranges are kept as series of their own because the sum ratio cannot be
        // rebuilt from %K: numerators 1, 2, 3 over ranges 2, 4, 10 give 6 of 16, or 37.5 %, while
        // the simple average of the three %K values 50, 50 and 30 is about 43.3 %.
        numerators_ = &create_internal(fast_first);
        ranges_ = &create_internal(fast_first);
        fast_ = &create_internal(fast_first);
        range_ = WindowRange(context(), *bars_, k_, fast_first);
        // This start holds for the sum ratio: with bars from 0, K = 5 and SD = 3, the fast %K
        // starts at 5 and K at 8, one period after the first full window of the sums (5 to 7). The
        // nested branch replaces it with the first period of its average.
        int k_first = fast_first + sd_;
        if (k_method == kSumRatio) {
            numerator_sums_ = WindowSum(context(), *numerators_, sd_, k_first);
            range_sums_ = WindowSum(context(), *ranges_, sd_, k_first);
        } else {
            k_average_ = &create_nested(k_method, *fast_, {sd_});
            k_smoothed_ = &k_average_->main();
            k_first = k_smoothed_->first_period();
        }
        k_line_ = &create_output("K", DrawKind::Line, name() + ".K", "K", param_color(kStochasticKColor), k_first);
        // Created after k_line_, which is its input; the D line then starts where this average
        // does.
        d_average_ = &create_nested(d_method, *k_line_, {d});
        d_smoothed_ = &d_average_->main();
        d_line_ = &create_output("D", DrawKind::Line, name() + ".D", "D", param_color(kStochasticDColor),
                                 d_smoothed_->first_period());
        style_stochastic_lines(*k_line_, *d_line_, parameters());
    }

    void Update(int p, UpdateMode mode) override {
        // There is no early return here: the nested averages are updated at each p, even before
        // fast_ starts, and each later write has its own check.
        if (p >= fast_->first_period())
            write_fast_k(p, bars_->close()[p], range_.update(p), *numerators_, *ranges_, *fast_);
        if (k_average_) {
            k_average_->update(p, mode);
            if (p >= k_line_->first_period()) k_line_->set(p, (*k_smoothed_)[p]);
        } else if (p >= k_line_->first_period()) {
            k_line_->set(p, percent_of_range(numerator_sums_.sum(p), range_sums_.sum(p)));
        }
        // After K is written at p: the D average reads it.
        d_average_->update(p, mode);
        if (p >= d_line_->first_period()) d_line_->set(p, (*d_smoothed_)[p]);
    }

    void UpdateRange(int first, int last, UpdateMode mode) {
        const int from = std::max(first, fast_->first_period());
        // A range that ends before the fast %K starts skips only this block; the nested indicators
        // below still get the range as given.
        if (from <= last) {
            const std::span<const double> close = bars_->close().values();
            RunOutput numerators(*numerators_, from, last), ranges(*ranges_, from, last), fast(*fast_, from, last);
            for (int p = from; p <= last; ++p) write_fast_k(p, close[p], range_.update(p), numerators, ranges, fast);
            finish(numerators, ranges, fast);
        }
        const int k_from = std::max(first, k_line_->first_period());
        if (k_average_) {
            k_average_->update_range(first, last, mode);
            copy(*k_smoothed_, *k_line_, k_from, last);
        } else if (k_from <= last) {
            // Both sums advance as local runs over the same periods and are handed back to the
            // members by keep after the loop; k is finished before d_average_ reads k_line_.
            WindowSum::Run numerator_sums = numerator_sums_.run(k_from), range_sums = range_sums_.run(k_from);
            RunOutput k(*k_line_, k_from, last);
            for (int p = k_from; p <= last; ++p) k.set(p, percent_of_range(numerator_sums.sum(p), range_sums.sum(p)));
            numerator_sums_.keep(numerator_sums);
            range_sums_.keep(range_sums);
            k.finish();
        }
        d_average_->update_range(first, last, mode);
        copy(*d_smoothed_, *d_line_, std::max(first, d_line_->first_period()), last);
    }

private:
    int k_ = 0, sd_ = 0;
    const PriceSource* bars_ = nullptr;
    Series* numerators_ = nullptr;
    Series* ranges_ = nullptr;
    Series* fast_ = nullptr;
    NestedIndicator* k_average_ = nullptr;  // none for "FS"
    const OutputSeries* k_smoothed_ = nullptr;
    NestedIndicator* d_average_ = nullptr;
    const OutputSeries* d_smoothed_ = nullptr;
    OutputSeries* k_line_ = nullptr;
    OutputSeries* d_line_ = nullptr;
    WindowRange range_;                        // of the last K bars
    WindowSum numerator_sums_, range_sums_;  // for "FS" only
};

}  // namespace

const Module& stochastic_module() {
    static const Module module = make_module<Stochastic>("STOCHASTIC", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
