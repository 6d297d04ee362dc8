// GATOR: the distance between the jaw and the teeth of an ALLIGATOR above
// zero and between its teeth and lips below zero, each bar coloured by
// whether the distance grew or shrank.
#include <algorithm>
#include <cmath>

#include "framework/alligator_lines.h"
#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

// Runs a nested ALLIGATOR and plots how far apart its lines are: jaw to teeth upward from zero,
// teeth to lips downward. Prepare passes the calculation values on to the nested indicator and
// creates the two outputs through distance, which settles where each starts and how far ahead of
// the bars it reaches. Both update methods advance the nested indicator first, then write the
// distances at shifted periods and colour each bar against the one before it.
const TextTable kTexts{
    alligator_texts(),
    {
        {"name", "Gator Oscillator"},
        {"description", "How far apart the jaw and the teeth, and the teeth and the lips, of the Alligator are"},
        {"param_Grow_name", "growing bars"},
        {"param_Grow_desc", "the bars whose distance grew"},
        {"param_Grow_line_name", "the upper line"},
        {"param_Grow_line_desc", "the distance between the jaw and the teeth"},
        {"param_Fall_name", "shrinking bars"},
        {"param_Fall_desc", "the bars whose distance shrank"},
        {"param_Fall_line_name", "the lower line"},
        {"param_Fall_line_desc", "the distance between the teeth and the lips"},
        {"assert_MTHInstalled1", "The average method \""},
        {"assert_MTHInstalled2", "\" is not installed"},
        {"assert_ALLIGATORInstalled", "The Alligator indicator is not installed"},
    },
};

// Colour and line style are kept in separate ids because the colour is used in both displays,
// while the line ids are applied only when the display is not a histogram.
constexpr StyleIds kGrowColor{"GrowColor", "", ""};
constexpr StyleIds kGrowLine{"", "GrowWidth", "GrowStyle"};
constexpr StyleIds kFallColor{"FallColor", "", ""};
constexpr StyleIds kFallLine{"", "FallWidth", "FallStyle"};

class Gator final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kBillWilliams);
        declare_alligator_calculation(d);
        d.add_group(kStyleGroup);
        declare_display(d, "H");
        declare_style(d, named_line("param_Grow_name", "param_Grow_desc"), kGrowColor, Color{0, 255, 0});
        declare_style(d, named_line("param_Grow_line_name", "param_Grow_line_desc"), kGrowLine, Color{});
        declare_style(d, named_line("param_Fall_name", "param_Fall_desc"), kFallColor, Color{255, 0, 0});
        declare_style(d, named_line("param_Fall_line_name", "param_Fall_line_desc"), kFallLine, Color{});
    }

    void Prepare(bool) override {
        const AlligatorCalculation c = alligator_calculation(parameters());
        // Checked before anything is created, so that the message can name the method that was not
        // found.
        if (!find_indicator(c.method)) fail(text("assert_MTHInstalled1") + c.method + text("assert_MTHInstalled2"));
        const Declaration* alligator = find_indicator("ALLIGATOR");
        // The pointer is dereferenced below, so this relies on fail_with not returning.
        if (!alligator) fail_with("assert_ALLIGATORInstalled");
        const bool histogram = param_text("Display") == "H";
        set_name(alligator_name(identifier(), source().name(), c, ""));

        // Its own calculation values; the styles keep the ALLIGATOR's defaults.
        ParameterSet set(*alligator);
        // Only the ids in kAlligatorCalculation are copied; a calculation parameter left out of
        // that list would stay at its default in the nested indicator.
        for (std::string_view id : kAlligatorCalculation) set.set(id, parameters().value(id));
        alligator_ = &create_nested(*alligator, source(), set);
        // The outputs are taken by position, so this depends on the order in which ALLIGATOR
        // creates them: jaw, teeth, lips.
        jaw_ = &alligator_->output(0);
        teeth_ = &alligator_->output(1);
        lips_ = &alligator_->output(2);

        grow_ = param_color(kGrowColor.color);
        fall_ = param_color(kFallColor.color);
        up_ = &distance("UP", "UP", grow_, *jaw_, *teeth_, histogram, kGrowLine);
        down_ = &distance("DOWN", "DN", fall_, *teeth_, *lips_, histogram, kFallLine);
    }

    // Here q is the bar being updated, not the period written. If the jaw reaches 8 periods ahead
    // and the teeth 5, up_ reaches 5, and bar 100 writes period 105.
    void Update(int q, UpdateMode mode) override {
        alligator_->update(q, mode);
        // The nested lines reach this far ahead: both hold p, computed at periods up to q.
        const int p_up = q + up_->extent();
        if (p_up >= up_->first_period()) {
            up_->set(p_up, spread(*jaw_, *teeth_, p_up));
            if (p_up > up_->first_period()) color_by_move(*up_, p_up, grow_, fall_);
        }
        // The lower distance has its own extent, so one bar may write the two outputs at different
        // periods.
        const int p_down = q + down_->extent();
        if (p_down >= down_->first_period()) {
            down_->set(p_down, below(spread(*teeth_, *lips_, p_down)));
            // Below zero a bar grows downward.
            if (p_down > down_->first_period()) color_by_move(*down_, p_down, fall_, grow_);
        }
    }

    // The same shift applied to a whole run: with an extent of 5, bars 100 to 199 fill periods 105
    // to 204. Each output is clamped to its own first period, and either may be skipped while the
    // other is written.
    void UpdateRange(int first, int last, UpdateMode mode) {
        alligator_->update_range(first, last, mode);
        const int up_from = std::max(first + up_->extent(), up_->first_period()), up_to = last + up_->extent();
        if (up_from <= up_to) {
            RunOutput up(*up_, up_from, up_to);
            for (int p = up_from; p <= up_to; ++p) up.set(p, spread(*jaw_, *teeth_, p));
            up.finish();
            // Colouring is a second pass, after finish(), because it works on the output itself
            // and not on the run. It starts one period after the output's first, which has no
            // predecessor.
            for (int p = std::max(up_from, up_->first_period() + 1); p <= up_to; ++p)
                color_by_move(*up_, p, grow_, fall_);
        }
        const int down_from = std::max(first + down_->extent(), down_->first_period()), down_to = last + down_->extent();
        if (down_from <= down_to) {
            RunOutput down(*down_, down_from, down_to);
            for (int p = down_from; p <= down_to; ++p) down.set(p, below(spread(*teeth_, *lips_, p)));
            down.finish();
            // The two colours are swapped here as in Update: going from -0.2 to -0.5 the value
            // falls but the distance grows, so the bar takes grow_.
            for (int p = std::max(down_from, down_->first_period() + 1); p <= down_to; ++p)
                color_by_move(*down_, p, fall_, grow_);
        }
    }

private:
    // The absolute value makes the order of the lines irrelevant: 1.25 and 1.5 are 0.25 apart
    // either way.
    static double spread(const OutputSeries& a, const OutputSeries& b, int p) { return std::abs(a[p] - b[p]); }
    // 0 - |d| rather than -|d|: no negative zero where the lines meet.
    static double below(double spread) { return 0 - spread; }

    // The distance between two lines, where both hold values, reaching as far ahead as the nearer of the two.
    OutputSeries& distance(const char* id, const char* suffix, Color color, const OutputSeries& a,
                           const OutputSeries& b, bool histogram, const StyleIds& line) {
        // The later first period and the smaller extent keep the output within the periods where
        // both lines have values.
        OutputSeries& s =
            create_output(id, histogram ? DrawKind::Histogram : DrawKind::Line, name() + "." + suffix, suffix, color,
                          std::max(a.first_period(), b.first_period()), std::min(a.extent(), b.extent()));
        // The width and style parameters have an effect only when the distances are drawn as
        // lines.
        if (!histogram) apply_style(s, parameters(), line);
        return s;
    }

    NestedIndicator* alligator_ = nullptr;
    const OutputSeries* jaw_ = nullptr;
    const OutputSeries* teeth_ = nullptr;
    const OutputSeries* lips_ = nullptr;
    Color grow_{}, fall_{};
    OutputSeries* up_ = nullptr;
    OutputSeries* down_ = nullptr;
};

}  // namespace

const Module& gator_module() {
    static const Module module = make_module<Gator>("GATOR", kTexts);
    return module;
}

}  // namespace barwise
