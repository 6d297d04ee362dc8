// MACD: the short less the long exponential average, its signal line (a
// simple average of that difference) and the histogram between the two.
#include <algorithm>

#include "framework/average_lines.h"
#include "framework/carried_state.h"
#include "framework/conventions.h"
#include "framework/exponential_average.h"
#include "framework/module.h"

namespace barwise {
namespace {

// Init looks these texts up by key, so a key renamed here must be renamed there too.
const TextTable kTexts{
    {"name", "Moving Average Convergence/Divergence"},
    {"description", "The short less the long exponential average, with a simple average of it as signal"},
    {"param_SN_name", "Short EMA periods"},
    {"param_SN_description", "The periods of the short exponential average"},
    {"param_LN_name", "Long EMA periods"},
    {"param_LN_description", "The periods of the long exponential average"},
    {"param_IN_name", "Signal periods"},
    {"param_IN_description", "The periods of the simple average of the MACD line"},
    {"param_MACD_line_name", "the MACD line"},
    {"param_MACD_line_desc", "the short less the long exponential average"},
    {"param_SIGNAL_line_name", "the signal line"},
    {"param_SIGNAL_line_desc", "the simple average of the MACD line"},
    {"param_HISTOGRAM_line_name", "the histogram"},
    {"param_HISTOGRAM_line_desc", "the MACD line less the signal line"},
};

constexpr StyleIds kMacdStyle{"MACD_color", "widthMACD", "styleMACD"};
constexpr StyleIds kSignalStyle{"SIGNAL_color", "widthSIGNAL", "styleSIGNAL"};
constexpr StyleIds kHistogramStyle{"HISTOGRAM_color", "", ""};

// Each price moves a carried pair of exponential averages on by one step; their difference goes to
// the MACD output, a nested simple average reads that output, and its result feeds the signal and
// the histogram. Update does this for one period and UpdateRange for a stretch, both through
// step() and signal_and_histogram(), so the formulas exist once.
class Macd final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OwnPane, group::kClassicOscillators);
        d.add_group(kCalculationGroup);
        // The ranges of SN and LN overlap, so these limits alone don't keep the short period below
        // the long one; Prepare checks that.
        d.add_integer("SN", d.text("param_SN_name"), d.text("param_SN_description"), 12, 2, 1000);
        d.add_integer("LN", d.text("param_LN_name"), d.text("param_LN_description"), 26, 2, 1000);
        d.add_integer("IN", d.text("param_IN_name"), d.text("param_IN_description"), 9, 2, 1000);
        d.add_group(kStyleGroup);
        declare_style(d, named_line("param_MACD_line_name", "param_MACD_line_desc"), kMacdStyle, Color{255, 0, 0});
        declare_style(d, named_line("param_SIGNAL_line_name", "param_SIGNAL_line_desc"), kSignalStyle,
                      Color{0, 0, 255});
        declare_style(d, named_line("param_HISTOGRAM_line_name", "param_HISTOGRAM_line_desc"), kHistogramStyle,
                      Color{0, 255, 0});
    }

    void Prepare(bool) override {
        const int sn = param_int("SN"), ln = param_int("LN"), in = param_int("IN");
        // Equal periods are refused too: two averages of the same period would cancel out and
        // leave a MACD line of zeros.
        if (ln <= sn) fail("The short EMA period must be smaller than long EMA period");
        price_ = &price();
        set_name(instance_name(identifier(), ", ", {price_->name(), sn, ln, in}));
        // The two averages are carried here rather than in two nested EMA instances.
        short_ = ExponentialAverage(sn);
        long_ = ExponentialAverage(ln);
        first_ = price_->first_period();
        // The averages are carried from the first price on, earlier than the MACD line starts, so
        // that they have their warm-up behind them when the first difference is shown.
        averages_ = CarriedState<Averages>(first_);
        const int precision = price_difference_precision(source());
        // The line waits for the slower of the two warm-ups, since a difference needs both
        // averages.
        macd_ = line("MACD", DrawKind::Line, kMacdStyle, first_ + std::max(short_.warm_up(), long_.warm_up()),
                     precision);
        // The signal averages this instance's own MACD line, in the same loop.
        signal_ = NestedLine<SimpleAverageLine>(create_nested("MVA", *macd_, {in}));
        // The signal and the histogram take their first period from the nested average, so it has
        // to exist before those two outputs are created.
        signal_line_ = &signal_.main();
        const int signal_first = signal_line_->first_period();
        signal_out_ = line("SIGNAL", DrawKind::Line, kSignalStyle, signal_first, precision);
        histogram_ = line("HISTOGRAM", DrawKind::Histogram, kHistogramStyle, signal_first, precision);
    }

    void Update(int p, UpdateMode mode) override {
        // Between first_ and the MACD line's first period the averages are stepped but nothing is
        // shown.
        if (p >= first_) {
            const Averages a = averages_.at(p, [this](int i, const Averages* before) { return step(i, before); });
            if (p >= macd_->first_period()) macd_->set(p, a.short_average - a.long_average);
        }
        // Only now is the MACD line complete at p.
        signal_.update(p, mode);
        if (p >= signal_out_->first_period())
            signal_and_histogram(p, macd_->values()[p], signal_line_->values()[p], *signal_out_, *histogram_);
    }

    // The averages, the MACD line, its signal (the nested average's own step)
    // and the histogram, period by period in one loop.
    void UpdateRange(int first, int last, UpdateMode mode) {
        const int from = std::max(first, first_), shown = macd_->first_period();
        if (from > last) {
            signal_.update(last, mode);  // nothing to compute before the first price
            return;
        }
        // If the stretch ends before signal_first, signal_from lies beyond last, and the loop
        // below neither steps the signal nor writes the signal and histogram outputs.
        const int signal_first = signal_out_->first_period(), signal_from = std::max(from, signal_first);
        // The lambda has the same name as the member function, hence the explicit this-> in its
        // body.
        auto step = [this](int i, const Averages* before) { return this->step(i, before); };
        auto averages = averages_.run(from, last, step);
        auto signal = signal_.run(signal_from, last);
        RunOutput macd(*macd_, std::max(from, shown), last), signal_out(*signal_out_, signal_from, last),
            histogram(*histogram_, signal_from, last);
        for (int p = from; p <= last; ++p) {
            // The averages must be stepped before the warm-up check skips the rest: each value
            // builds on the one before, so a period left out would falsify all later ones.
            const Averages a = averages.next(p);
            if (p < shown) continue;
            const double m = a.short_average - a.long_average;
            // The MACD value has to be written before signal.next(p), because the nested average
            // takes its input from this line.
            macd.set(p, m);
            if (p >= signal_first) signal_and_histogram(p, m, signal.next(p), signal_out, histogram);
        }
        // The loop advanced a local run; keeping it lets a later call continue from the averages
        // at last.
        averages_.keep(averages);
        signal_.finish(signal, last, macd, signal_out, histogram);
    }

private:
    // Both averages of one period travel together, as the state handed from each period to the
    // next.
    struct Averages {
        double short_average, long_average;
    };

    // The two averages at i from those at i - 1.
    Averages step(int i, const Averages* before) const {
        const double x = price_->values()[i];
        // A null before means there is no earlier period to build on, so both averages start from
        // this price alone.
        return before ? Averages{short_.next(before->short_average, x), long_.next(before->long_average, x)}
                      : Averages{short_.start(x), long_.start(x)};
    }

    // The signal at p, and the MACD line less it.
    template <class Out>
    static void signal_and_histogram(int p, double macd, double signal, Out& signal_out, Out& histogram) {
        // Out is an OutputSeries when called from Update and a RunOutput when called from
        // UpdateRange.
        signal_out.set(p, signal);
        // Positive while the MACD line is above its signal: 1.5 against 1.2 gives 0.3, and 1.0
        // against 1.2 gives -0.2.
        histogram.set(p, macd - signal);
    }

    OutputSeries* line(const char* id, DrawKind kind, const StyleIds& style, int first, int precision) {
        OutputSeries& s = create_styled_output(id, kind, name() + "." + id, id, style, first);
        s.set_precision(precision);
        return &s;
    }

    const Series* price_ = nullptr;
    // The first period of the price, where the averages begin; the outputs start at later periods
    // of their own.
    int first_ = 0;
    ExponentialAverage short_, long_;
    CarriedState<Averages> averages_;
    NestedLine<SimpleAverageLine> signal_;
    // The nested average's own result, only read here; signal_out_ is the output that shows its
    // values.
    const OutputSeries* signal_line_ = nullptr;
    OutputSeries* macd_ = nullptr;
    OutputSeries* signal_out_ = nullptr;
    OutputSeries* histogram_ = nullptr;
};

}  // namespace

const Module& macd_module() {
    // Built on the first call; later calls return a reference to the same module.
    static const Module module = make_module<Macd>("MACD", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
