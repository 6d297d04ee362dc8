// DNC: the Donchian channel, the highest high and the lowest low of the last N
// bars, with the current bar in or out and an optional middle line.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"

namespace barwise {
namespace {

// Takes the highest and lowest price over a sliding window of N bars and draws them as two lines,
// plus their mean when SM is on. Prepare settles how far the window lags, where the lines can
// start, and the one WindowRange that both update paths share. Update handles a single period and
// UpdateRange a run of them, and both go through channel, so the formulas exist once. Prepare has
// to run first, because both paths dereference the outputs it creates.
const TextTable kTexts{
    {"name", "Donchian Channel"},
    {"description", "The highest high and the lowest low of the last N bars"},
    {"param_AC_name", "Include the current bar"},
    {"param_AC_desc", "Whether the channel takes in the bar it is drawn at"},
    {"param_up_name", "the upper line"},
    {"param_up_desc", "the highest high of the window"},
    {"param_down_name", "the lower line"},
    {"param_down_desc", "the lowest low of the window"},
    {"param_middle_name", "the middle line"},
    {"param_middle_desc", "the line halfway between the upper and the lower line"},
    {"param_SM_name", "Show the middle line"},
    {"param_SM_desc", "Draw the line halfway between the upper and the lower line"},
};

class Dnc final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OverPrices, group::kChannels);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 20, 1, 10000);
        d.add_boolean("AC", d.text("param_AC_name"), d.text("param_AC_desc"), true);
        d.add_group(kStyleGroup);
        declare_style(d, named_line("param_up_name", "param_up_desc"), {"clrDU", "", ""}, Color{255, 0, 0});
        declare_style(d, named_line("param_down_name", "param_down_desc"), {"clrDN", "", ""}, Color{0, 0, 255});
        declare_style(d, named_line("param_middle_name", "param_middle_desc"), {"clrDM", "", ""}, Color{0, 255, 0});
        d.add_boolean("SM", d.text("param_SM_name"), d.text("param_SM_desc"), false);
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        // Without the current bar the window ends one bar earlier.
        lag_ = param_bool("AC") ? 0 : 1;
        bars_ = &source();
        set_name(instance_name(identifier(), ",", {bars_->name(), n_}));
        // The first period with a full window behind it. With bars starting at 0, N = 20 and AC
        // off this is 0 + 19 + 1 = 20, whose window is bars 0 to 19; with AC on it is 19.
        const int first = bars_->first_period() + n_ - 1 + lag_;
        upper_ = &line("DU", "clrDU", first);
        lower_ = &line("DN", "clrDN", first);
        if (param_bool("SM")) middle_ = &line("DM", "clrDM", first);
        // The range is asked for p - lag_, so it has to start lag_ periods before the lines do.
        range_ = WindowRange(context(), *bars_, n_, first - lag_);
    }

    void Update(int p, UpdateMode) override {
        if (p < upper_->first_period()) return;
        channel(p, range_.update(p - lag_), *upper_, *lower_, middle_);
    }

    // Clamps the run to the first full window, so a run that ends before it writes nothing.
    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, upper_->first_period());
        if (first > last) return;
        RunOutput upper(*upper_, first, last), lower(*lower_, first, last);
        if (middle_) {
            RunOutput middle(*middle_, first, last);
            for (int p = first; p <= last; ++p) channel(p, range_.update(p - lag_), upper, lower, &middle);
            finish(upper, lower, middle);
        } else {
            // A bare nullptr has no pointee type from which to deduce Out, hence the cast.
            for (int p = first; p <= last; ++p)
                channel(p, range_.update(p - lag_), upper, lower, static_cast<RunOutput*>(nullptr));
            finish(upper, lower);
        }
    }

private:
    // Out is OutputSeries for a single period and RunOutput for a run. A null middle skips the
    // third line; a high of 110 and a low of 100 put it at 105.
    template <class Out>
    static void channel(int p, const MinMax& range, Out& upper, Out& lower, Out* middle) {
        upper.set(p, range.max.value);
        lower.set(p, range.min.value);
        if (middle) middle->set(p, (range.max.value + range.min.value) / 2);
    }

    OutputSeries& line(const std::string& id, std::string_view color, int first) {
        return create_output(id, DrawKind::Line, name() + "." + id, id, param_color(color), first);
    }

    int n_ = 0;
    int lag_ = 0;
    const PriceSource* bars_ = nullptr;
    OutputSeries* upper_ = nullptr;
    OutputSeries* lower_ = nullptr;
    OutputSeries* middle_ = nullptr;  // only when shown
    WindowRange range_;
};

}  // namespace

const Module& dnc_module() {
    static const Module module = make_module<Dnc>("DNC", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
