// BB: Bollinger bands, the simple average of N values plus and minus Dev times
// their standard deviation, with the average line optional.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"

namespace barwise {
namespace {

// Reduces each window of N prices to a mean and a standard deviation and draws the bands from that
// pair. Prepare creates the lines and the window, Update handles one period and UpdateRange a run
// of them. Both take the pair from WindowMoments and end in bands(), so the formula stands in one
// place. The lines share one first period, which lets a single check against the top line cover
// them.
const TextTable kTexts{
    {"name", "Bollinger Bands"},
    {"description", "A simple average with bands Dev standard deviations above and below it"},
    {"param_Dev_name", "Deviations"},
    {"param_Dev_description", "How many standard deviations the bands lie from the average"},
    {"param_BBB_line_name", "the bands"},
    {"param_BBB_line_desc", "the upper and the lower band"},
    {"param_HideA_name", "Hide the average"},
    {"param_HideA_description", "Draw the bands without the average line"},
    {"param_BBA_line_name", "the average line"},
    {"param_BBA_line_desc", "the simple average between the bands"},
};

constexpr StyleIds kBandStyle{"clrBBP", "widthBBB", "styleBBB"};
constexpr StyleIds kAverageStyle{"clrBBA", "widthBBA", "styleBBA"};

class Bb final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OverPrices, group::kBollinger);
        d.add_group(kCalculationGroup);
        declare_periods(d, "N", 20, 1, 10000);
        // The lower limit lies above zero, so the upper band cannot fall below the lower one.
        d.add_real("Dev", d.text("param_Dev_name"), d.text("param_Dev_description"), 2.0, 0.0001, 1000.0);
        d.add_group(kStyleGroup);
        declare_style(d, named_line("param_BBB_line_name", "param_BBB_line_desc"), kBandStyle, Color{255, 0, 0});
        d.add_boolean("HideAve", d.text("param_HideA_name"), d.text("param_HideA_description"), false);
        declare_style(d, named_line("param_BBA_line_name", "param_BBA_line_desc"), kAverageStyle, Color{0, 0, 255});
    }

    void Prepare(bool) override {
        n_ = param_int("N");
        dev_ = param_real("Dev");
        price_ = &price();
        // The name must be set before the lines are created, because line() builds each label from
        // name().
        set_name(instance_name(identifier(), ", ", {price_->name(), n_, dev_}));
        // The first full window ends N - 1 periods after the first price: with prices from 0 and N
        // = 20 the lines start at 19.
        const int first = price_->first_period() + n_ - 1;
        top_ = &line("TL", kBandStyle, first);
        bottom_ = &line("BL", kBandStyle, first);
        if (!param_bool("HideAve")) average_ = &line("AL", kAverageStyle, first);
        window_ = WindowMoments(context(), *price_, n_, first);
    }

    void Update(int p, UpdateMode) override {
        if (p < top_->first_period()) return;
        bands(p, window_.update(p), *top_, *bottom_, average_);
    }

    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, top_->first_period());
        if (first > last) return;
        WindowMoments::Run window = window_.run(first);
        RunOutput top(*top_, first, last), bottom(*bottom_, first, last);
        // The branches differ only in whether there is an average line to write and finish; with
        // none, bands() gets a null pointer.
        if (average_) {
            RunOutput average(*average_, first, last);
            window.for_each_moments(first, last, [&](int p, WindowMoments::Moments m) { bands(p, m, top, bottom, &average); });
            window_.keep(window);
            finish(top, bottom, average);
        } else {
            window.for_each_moments(first, last, [&](int p, WindowMoments::Moments m) {
                // The cast is needed because Out cannot be deduced from a bare nullptr.
                bands(p, m, top, bottom, static_cast<RunOutput*>(nullptr));
            });
            window_.keep(window);
            finish(top, bottom);
        }
    }

private:
    // Out is OutputSeries when Update calls and RunOutput when UpdateRange does. A mean of 100, a
    // deviation of 1.5 and Dev = 2 put the bands at 103 and 97.
    template <class Out>
    void bands(int p, WindowMoments::Moments moments, Out& top, Out& bottom, Out* average) const {
        const auto [m, d] = moments;
        top.set(p, m + dev_ * d);
        bottom.set(p, m - dev_ * d);
        if (average) average->set(p, m);
    }

    OutputSeries& line(const std::string& id, const StyleIds& style, int first) {
        return create_styled_output(id, DrawKind::Line, name() + "." + id, id, style, first);
    }

    int n_ = 0;
    double dev_ = 0;
    const Series* price_ = nullptr;
    OutputSeries* top_ = nullptr;
    OutputSeries* bottom_ = nullptr;
    OutputSeries* average_ = nullptr;  // none when hidden
    WindowMoments window_;
};

}  // namespace

const Module& bb_module() {
    static const Module module = make_module<Bb>("BB", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
