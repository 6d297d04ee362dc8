// ICH: the Ichimoku cloud. Two midpoints of the recent high-low range, the
// close drawn Y periods back, two leading spans drawn Y periods ahead, and the
// band between the spans filled with a colour that says which span is on top.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/series_math.h"
#include "framework/windows.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Ichimoku Cloud"},
    {"description", "Midpoints of the recent range, the lagging close and the cloud between two leading spans"},
    {"param_X_name", "Conversion line periods"},
    {"param_X_description", "The number of bars whose range midpoint gives the conversion line"},
    {"param_Y_name", "Base line periods and shift"},
    {"param_Y_description", "The bars of the base line, and how far the lagging and leading lines are shifted"},
    {"param_Z_name", "Leading span B periods"},
    {"param_Z_description", "The number of bars whose range midpoint gives leading span B"},
    {"param_TS_line_name", "the conversion line"},
    {"param_TS_line_desc", "the midpoint of the last X bars"},
    {"param_KS_line_name", "the base line"},
    {"param_KS_line_desc", "the midpoint of the last Y bars"},
    {"param_CS_line_name", "the lagging line"},
    {"param_CS_line_desc", "the close drawn Y periods back"},
    {"param_SSA_line_name", "leading span A"},
    {"param_SSA_line_desc", "the mean of the conversion and base lines, drawn Y periods ahead"},
    {"param_SSB_line_name", "leading span B"},
    {"param_SSB_line_desc", "the midpoint of the last Z bars, drawn Y periods ahead"},
    {"param_transp_name", "Cloud transparency"},
    {"param_transp_description", "How transparent the cloud is, in percent"},
};

constexpr StyleIds kConversionStyle{"clrTS", "widthSL", "styleSL"};
constexpr StyleIds kBaseStyle{"clrKS", "widthTL", "styleTL"};
constexpr StyleIds kLaggingStyle{"clrCS", "widthCS", "styleCS"};
constexpr StyleIds kSpanAStyle{"clrSSA", "widthSSA", "styleSSA"};
constexpr StyleIds kSpanBStyle{"clrSSB", "widthSSB", "styleSSB"};

class Ich final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OverPrices, group::kTrend);
        d.add_group(kCalculationGroup);
        d.add_integer("X", d.text("param_X_name"), d.text("param_X_description"), 9, 1, 10000);
        d.add_integer("Y", d.text("param_Y_name"), d.text("param_Y_description"), 26, 1, 10000);
        d.add_integer("Z", d.text("param_Z_name"), d.text("param_Z_description"), 52, 1, 10000);
        d.add_group(kStyleGroup);
        declare_style(d, named_line("param_TS_line_name", "param_TS_line_desc"), kConversionStyle, Color{255, 255, 0});
        declare_style(d, named_line("param_KS_line_name", "param_KS_line_desc"), kBaseStyle, Color{0, 255, 255});
        declare_style(d, named_line("param_CS_line_name", "param_CS_line_desc"), kLaggingStyle, Color{0, 255, 0});
        declare_style(d, named_line("param_SSA_line_name", "param_SSA_line_desc"), kSpanAStyle, Color{255, 0, 0});
        declare_style(d, named_line("param_SSB_line_name", "param_SSB_line_desc"), kSpanBStyle, Color{0, 0, 255});
        d.add_integer("transp", d.text("param_transp_name"), d.text("param_transp_description"), 80, 0, 100);
    }

    void Prepare(bool) override {
        x_ = param_int("X");
        y_ = param_int("Y");
        z_ = param_int("Z");
        bars_ = &source();
        set_name(instance_name(identifier(), ", ", {bars_->name(), x_, y_, z_}));
        const int s = bars_->first_period();
        // The leading spans are declared where they are computed; their values lie Y periods later.
        const int a = std::max(s + x_ - 1, s + y_ - 1);
        const int b = s + z_ - 1;
        conversion_ = &line("SL", kConversionStyle, s + x_ - 1, 0);
        base_ = &line("TL", kBaseStyle, s + y_ - 1, 0);
        conversion_range_ = WindowRange(context(), *bars_, x_, conversion_->first_period());
        base_range_ = WindowRange(context(), *bars_, y_, base_->first_period());
        span_b_range_ = WindowRange(context(), *bars_, z_, b);
        lagging_ = &line("CS", kLaggingStyle, s, -y_);
        span_a_ = &line("SA", kSpanAStyle, a, y_);
        span_b_ = &line("SB", kSpanBStyle, b, y_);
        cloud_first_ = std::max(a, b);
        cloud_a_ = &create_internal(cloud_first_, y_);
        cloud_b_ = &create_internal(cloud_first_, y_);
        above_color_ = param_color("clrSSB");
        below_color_ = param_color("clrSSA");
        create_channel_group(ChannelGroup{"SA-SB", "SA-SB", cloud_a_, cloud_b_, below_color_, 100 - param_int("transp")});
    }

    void Update(int p, UpdateMode) override {
        const int s = bars_->first_period();
        if (p >= s + y_) lagging_->set(p - y_, bars_->close()[p]);
        if (p >= conversion_->first_period()) conversion_->set(p, midpoint(conversion_range_, p));
        if (p >= base_->first_period()) base_->set(p, midpoint(base_range_, p));
        const int q = p + y_;
        if (p >= span_a_->first_period()) span_a_->set(q, ((*conversion_)[p] + (*base_)[p]) / 2);
        if (p >= span_b_->first_period()) span_b_->set(q, midpoint(span_b_range_, p));
        if (p >= cloud_first_) {
            cloud_a_->set(q, (*span_a_)[q]);
            cloud_b_->set(q, (*span_b_)[q]);
            cloud_a_->set_color(q, cloud_color(q));
        }
    }

    // Line by line, each over the run: what a line reads at p, another wrote at p before.
    void UpdateRange(int first, int last, UpdateMode) {
        const std::span<const double> close = bars_->close().values();
        const int lag_from = std::max(first, bars_->first_period() + y_);
        each(*lagging_, lag_from, last, -y_, [&](int p) { return close[p]; });
        each(*conversion_, std::max(first, conversion_->first_period()), last, 0,
             [&](int p) { return midpoint(conversion_range_, p); });
        each(*base_, std::max(first, base_->first_period()), last, 0, [&](int p) { return midpoint(base_range_, p); });
        each(*span_a_, std::max(first, span_a_->first_period()), last, y_,
             [&](int p) { return ((*conversion_)[p] + (*base_)[p]) / 2; });
        each(*span_b_, std::max(first, span_b_->first_period()), last, y_,
             [&](int p) { return midpoint(span_b_range_, p); });
        const int cloud_from = std::max(first, cloud_first_);
        each(*cloud_a_, cloud_from, last, y_, [&](int p) { return (*span_a_)[p + y_]; });
        each(*cloud_b_, cloud_from, last, y_, [&](int p) { return (*span_b_)[p + y_]; });
        for (int p = cloud_from; p <= last; ++p) cloud_a_->set_color(p + y_, cloud_color(p + y_));
    }

private:
    // value(p) for p = first..last, written `shift` periods later, as one run.
    template <class Value>
    static void each(Series& line, int first, int last, int shift, Value&& value) {
        if (first > last) return;
        RunOutput out(line, first + shift, last + shift);
        for (int p = first; p <= last; ++p) out.set(p + shift, value(p));
        out.finish();
    }

    // Span B's colour where span A is above it; span A's where A is at or below B.
    Color cloud_color(int q) const { return (*span_a_)[q] > (*span_b_)[q] ? above_color_ : below_color_; }

public:

private:
    OutputSeries& line(const char* id, const StyleIds& style, int first, int extent) {
        return create_styled_output(id, DrawKind::Line, name() + "." + id, id, style, first, extent);
    }

    // Halfway between the lowest low and the highest high of the window's bars that end at p.
    static double midpoint(WindowRange& window, int p) {
        const MinMax range = window.update(p);
        return (range.max.value + range.min.value) / 2;
    }

    int x_ = 0, y_ = 0, z_ = 0;
    int cloud_first_ = 0;
    const PriceSource* bars_ = nullptr;
    OutputSeries* conversion_ = nullptr;  // SL
    OutputSeries* base_ = nullptr;        // TL
    OutputSeries* lagging_ = nullptr;     // CS
    OutputSeries* span_a_ = nullptr;      // SA
    OutputSeries* span_b_ = nullptr;      // SB
    Series* cloud_a_ = nullptr;           // copies of SA from the cloud's first period on
    Series* cloud_b_ = nullptr;           // copies of SB
    Color above_color_{}, below_color_{};
    WindowRange conversion_range_;  // of the last X bars
    WindowRange base_range_;        // of the last Y bars
    WindowRange span_b_range_;      // of the last Z bars
};

}  // namespace

const Module& ich_module() {
    static const Module module = make_module<Ich>("ICH", kTexts);
    return module;
}

}  // namespace barwise
