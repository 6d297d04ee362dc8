// AO: the awesome oscillator, a fast less a slow simple average of the median
// price, as a histogram coloured by whether it rose or fell.
#include <algorithm>

#include "framework/awesome_oscillators.h"
#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

const TextTable kTexts{
    awesome_oscillator_texts(),
    {
        {"name", "Awesome Oscillator"},
        {"description", "A fast less a slow simple average of the median price"},
    },
};

// Two nested simple averages run over the same median series, and the output is the fast one less
// the slow one. Once both are updated, the difference is set and then coloured against the value
// before it.
class Ao final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kBillWilliams);
        declare_awesome_oscillator(d);
    }

    void Prepare(bool) override {
        const int fm = param_int("FM"), sm = param_int("SM");
        // Equal periods are refused too: 34 and 34 would give two identical averages and a
        // histogram of zeros.
        if (fm >= sm) fail_with("assert_FMLessSM");
        const Series& median = source().median();
        fast_ = &create_nested("MVA", median, {fm});
        slow_ = &create_nested("MVA", median, {sm});
        fast_line_ = &fast_->main();
        slow_line_ = &slow_->main();
        set_name(instance_name(identifier(), ", ", {source().name(), fm, sm}));
        rise_ = param_color(kRiseColor);
        fall_ = param_color(kFallColor);
        // One period after the slow average's first.
        out_ = &create_output("AO", DrawKind::Histogram, name() + ".AO", "AO", rise_, source().first_period() + sm);
        out_->add_level(0);
    }

    void Update(int p, UpdateMode mode) override {
        // Both averages are updated before the return below, so they also follow the periods in
        // which nothing is shown yet.
        fast_->update(p, mode);
        slow_->update(p, mode);
        const int f = out_->first_period();
        // From f on both averages have a value: f lies after the slow one's start, and the fast
        // one, having fewer periods, starts earlier still.
        if (p < f) return;
        out_->set(p, (*fast_line_)[p] - (*slow_line_)[p]);
        if (p > f) color_by_move(*out_, p, rise_, fall_);
    }

    void UpdateRange(int first, int last, UpdateMode mode) {
        fast_->update_range(first, last, mode);
        slow_->update_range(first, last, mode);
        const int f = out_->first_period();
        first = std::max(first, f);
        if (first > last) return;
        // All differences are written before any colouring, because the colour at p depends on the
        // values at p and p - 1.
        difference(*fast_line_, *slow_line_, *out_, first, last);
        // Period f has no earlier value and is left out. A later start compares its first period
        // with one already in the output.
        for (int p = std::max(first, f + 1); p <= last; ++p) color_by_move(*out_, p, rise_, fall_);
    }

private:
    NestedIndicator* fast_ = nullptr;
    NestedIndicator* slow_ = nullptr;
    const OutputSeries* fast_line_ = nullptr;
    const OutputSeries* slow_line_ = nullptr;
    Color rise_{}, fall_{};
    OutputSeries* out_ = nullptr;
};

}  // namespace

// The module is built on the first call and lives until the program ends, so the registry can keep
// its address.
const Module& ao_module() {
    static const Module module = make_module<Ao>("AO", kTexts);
    return module;
}

}  // namespace barwise
