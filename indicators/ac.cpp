// AC: the accelerator oscillator, AO less a simple average of AO, as a
// histogram coloured by whether it rose or fell.
#include <algorithm>

#include "framework/awesome_oscillators.h"
#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

const TextTable kTexts{
    awesome_oscillator_texts(),
    {
        {"name", "Accelerator Oscillator"},
        {"description", "The awesome oscillator less a simple average of it"},
        {"param_M_name", "Signal periods"},
        {"param_M_description", "The periods of the simple average of the awesome oscillator"},
    },
};

// Each period passes from the nested AO to a nested simple average of AO's main line, and the
// output is the first less the second. Both nested indicators must be brought to a period before
// the difference there is taken.
class Ac final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kBillWilliams);
        declare_awesome_oscillator(d, [](Declaration& c) {
            c.add_integer("M", c.text("param_M_name"), c.text("param_M_description"), 5, 2, 10000);
        });
    }

    void Prepare(bool) override {
        const int fm = param_int("FM"), sm = param_int("SM"), m = param_int("M");
        // AO checks its own periods; its failure is this one's.
        ao_ = &create_nested("AO", source(), {fm, sm});
        ao_line_ = &ao_->main();
        // The average runs over AO's line and not over prices, so the two warm-ups add up. With
        // bars from 0, SM 34 and M 5, AO starts at 34 and the average, like this output, at 38.
        signal_ = &create_nested("MVA", *ao_line_, {m});
        signal_line_ = &signal_->main();
        set_name(instance_name(identifier(), ", ", {source().name(), fm, sm, m}));
        rise_ = param_color(kRiseColor);
        fall_ = param_color(kFallColor);
        out_ = &create_output("AC", DrawKind::Histogram, name() + ".AC", "AC", rise_, signal_line_->first_period());
        out_->add_level(0);
    }

    void Update(int p, UpdateMode mode) override {
        ao_->update(p, mode);
        // After AO: the average reads its value at p.
        signal_->update(p, mode);
        const int f = out_->first_period();
        if (p < f) return;
        out_->set(p, (*ao_line_)[p] - (*signal_line_)[p]);
        // The first value has none before it to compare with, so colouring starts one period
        // later. The value at p must already be set.
        if (p > f) color_by_move(*out_, p, rise_, fall_);
    }

    void UpdateRange(int first, int last, UpdateMode mode) {
        // The nested indicators get the whole range, before it is cut to the periods shown here,
        // as their own lines start earlier.
        ao_->update_range(first, last, mode);
        signal_->update_range(first, last, mode);
        const int f = out_->first_period();
        first = std::max(first, f);
        if (first > last) return;
        difference(*ao_line_, *signal_line_, *out_, first, last);
        // With f at 38, a range of 0 to 40 sets values at 38 to 40 and colours 39 and 40. A range
        // that starts after f compares its first period with a value already in the output.
        for (int p = std::max(first, f + 1); p <= last; ++p) color_by_move(*out_, p, rise_, fall_);
    }

private:
    NestedIndicator* ao_ = nullptr;
    NestedIndicator* signal_ = nullptr;
    const OutputSeries* ao_line_ = nullptr;
    const OutputSeries* signal_line_ = nullptr;
    Color rise_{}, fall_{};
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& ac_module() {
    static const Module module = make_module<Ac>("AC", kTexts);
    return module;
}

}  // namespace barwise
