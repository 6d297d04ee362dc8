// AROON: how recently the highest high and the lowest low of the last N bars
// occurred, in percent of N; of equal extremes the earliest counts.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Aroon"},
    {"description", "How recently the highest high and the lowest low of the last N bars occurred"},
    {"param_Up_line_name", "Aroon Up"},
    {"param_Up_line_desc", "the Aroon Up line"},
    {"param_Down_line_name", "Aroon Down"},
    {"param_Down_line_desc", "the Aroon Down line"},
};

constexpr StyleIds kUpStyle{"clrUp", "widthUP", "styleUP"};
constexpr StyleIds kDownStyle{"clrDown", "widthDOWN", "styleDOWN"};

// A sliding window over the last N bars reports where its highest high and lowest low lie, and the
// age of each becomes a percentage. No output value depends on an earlier one. Single and range
// updates share lines(), so they use the same formula.
class Aroon final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kTrend);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 25, 3, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, named_line("param_Up_line_name", "param_Up_line_desc"), kUpStyle, Color{255, 0, 0});
        declare_style(d, named_line("param_Down_line_name", "param_Down_line_desc"), kDownStyle, Color{0, 255, 0});
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        set_name(instance_name(identifier(), ", ", {source().name(), n_}));
        bars_ = &source();
        // The first full window ends N - 1 bars after the source's start: with bars from 0 and N
        // 25, at period 24.
        const int first = bars_->first_period() + n_ - 1;
        up_ = &create_line("UP", kUpStyle, first);
        down_ = &create_line("DOWN", kDownStyle, first);
        // The periods of the extremes are kept because recency() works from them alone, and the
        // extreme prices are not used.
        range_ = WindowRange(context(), *bars_, n_, first, ExtremePeriods::Kept);
    }

    void Update(int p, UpdateMode) override {
        if (p < up_->first_period()) return;
        lines(p, range_.update(p), *up_, *down_);
    }

    void UpdateRange(int first, int last, UpdateMode) {
        // Periods before the first full window are dropped, so range_ is asked only for windows
        // that hold N bars.
        first = std::max(first, up_->first_period());
        if (first > last) return;
        RunOutput up(*up_, first, last), down(*down_, first, last);
        for (int p = first; p <= last; ++p) lines(p, range_.update(p), up, down);
        // Both run outputs are finished together once the loop has set every period in them.
        finish(up, down);
    }

private:
    // Out is an OutputSeries in Update and a RunOutput in UpdateRange, so anything used on it here
    // must exist in both.
    template <class Out>
    void lines(int p, const MinMax& extremes, Out& up, Out& down) const {
        // With N 25, a high at period 90 seen from period 100 gives (25 - 10) / 25 * 100 = 60. The
        // cast in recency() keeps that division from being cut to a whole number.
        up.set(p, recency(p, extremes.max.period));
        down.set(p, recency(p, extremes.min.period));
    }

    // 100 on the newest bar of the window, 100 / N on its oldest.
    double recency(int p, int extreme) const { return static_cast<double>(n_ - (p - extreme)) / n_ * 100; }

    // Reads name(), so Prepare has to set the name before it creates the lines.
    OutputSeries& create_line(const char* id, const StyleIds& style, int first) {
        OutputSeries& line = create_styled_output(id, DrawKind::Line, name() + "." + id, id, style, first);
        line.set_precision(2);
        return line;
    }

    int n_ = 0;
    const PriceSource* bars_ = nullptr;
    OutputSeries* up_ = nullptr;
    OutputSeries* down_ = nullptr;
    WindowRange range_;
};

}  // namespace

const Module& aroon_module() {
    static const Module module = make_module<Aroon>("AROON", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
