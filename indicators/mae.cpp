// MAE: moving average envelopes, the simple average of N values shifted up
// by Upper percent and down by Lower percent.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/series_math.h"
#include "framework/windows.h"

namespace barwise {
namespace {

// Takes one mean of the price per period and writes it twice, each time scaled by a factor fixed
// in Prepare. Init declares the window length and two percentages from 0 to 10, and Prepare turns
// these into factors and creates both outputs with the same first period. Update handles one
// period and UpdateRange a run of them, by the same formula. Both use pointers that Prepare sets,
// so Prepare has to come first.
const TextTable kTexts{
    {"name", "Moving Average Envelopes"},
    {"description", "A simple average shifted up and down by a percentage"},
    {"param_Upper_name", "Upper envelope, %"},
    {"param_Upper_description", "How many percent the upper envelope lies above the average"},
    {"param_Lower_name", "Lower envelope, %"},
    {"param_Lower_description", "How many percent the lower envelope lies below the average"},
    {"param_ME1_line_name", "the upper envelope"},
    {"param_ME2_line_name", "the lower envelope"},
};

// The parameter ids of one line's look. Init declares them and line() passes the same set to the
// output, so the two stay in step.
constexpr StyleIds kUpperStyle{"ME1", "widthME1", "styleME1"};
constexpr StyleIds kLowerStyle{"ME2", "widthME2", "styleME2"};

class Mae final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OverPrices, group::kChannels);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 7, 1, 1000);
        d.add_real("Upper", d.text("param_Upper_name"), d.text("param_Upper_description"), 0.5, 0, 10);
        d.add_real("Lower", d.text("param_Lower_name"), d.text("param_Lower_description"), 0.5, 0, 10);
        d.add_group(kStyleGroup);
        declare_style(d, named_line("param_ME1_line_name"), kUpperStyle, Color{255, 0, 0});
        declare_style(d, named_line("param_ME2_line_name"), kLowerStyle, Color{0, 255, 0});
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        const double upper = param_real("Upper"), lower = param_real("Lower");
        // Upper 0.5 gives 1.005 and Lower 0.5 gives 0.995, so an average of 200 puts the lines at
        // 201 and 199.
        up_factor_ = 1 + upper / 100;
        down_factor_ = 1 - lower / 100;
        price_ = &price();
        // The name comes before the outputs because line() builds their names from name().
        set_name(instance_name(identifier(), ", ", {price_->name(), n_, upper, lower}));
        // The first period with a full window: a price starting at 0 with N 7 gives 6.
        const int first = price_->first_period() + n_ - 1;
        upper_ = &line("ME1", kUpperStyle, first);
        lower_ = &line("ME2", kLowerStyle, first);
    }

    void Update(int p, UpdateMode) override {
        // Both outputs share their first period, so testing one covers both.
        if (p < upper_->first_period()) return;
        const double m = average(*price_, last_n(p, n_));
        upper_->set(p, m * up_factor_);
        lower_->set(p, m * down_factor_);
    }

    // The same averages, each window summed as average() sums it, for a run of periods side by side.
    void UpdateRange(int first, int last, UpdateMode) {
        // Cuts off the periods without a full window; a run that lies wholly before the first one
        // ends up empty.
        first = std::max(first, upper_->first_period());
        if (first > last) return;
        RunOutput upper(*upper_, first, last), lower(*lower_, first, last);
        const double n = n_;
        for_each_window_sum(*price_, n_, first, last, [&](int p, double sum) {
            const double m = sum / n;
            upper.set(p, m * up_factor_);
            lower.set(p, m * down_factor_);
        });
        finish(upper, lower);
    }

private:
    OutputSeries& line(const std::string& id, const StyleIds& style, int first) {
        return create_styled_output(id, DrawKind::Line, name() + "." + id, id, style, first);
    }

    int n_ = 0;
    double up_factor_ = 1, down_factor_ = 1;
    const Series* price_ = nullptr;
    OutputSeries* upper_ = nullptr;
    OutputSeries* lower_ = nullptr;
};

}  // namespace

const Module& mae_module() {
    static const Module module = make_module<Mae>("MAE", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
