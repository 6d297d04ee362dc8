// ALLIGATOR: three averages of the median price (the jaw, the teeth and the
// lips), each moved forward in time by its own number of periods.
#include <algorithm>

#include "framework/alligator_lines.h"
#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

const TextTable kTexts{
    alligator_texts(),
    {
        {"name", "Alligator"},
        {"description", "Three averages of the median price, each moved forward by its own shift"},
        {"param_Jaw_line_name", "the jaw"},
        {"param_Jaw_line_desc", "the slow average, moved furthest"},
        {"param_Teeth_line_name", "the teeth"},
        {"param_Teeth_line_desc", "the middle average"},
        {"param_Lips_line_name", "the lips"},
        {"param_Lips_line_desc", "the fast average, moved least"},
        {"assert_MTHNotNull1", "The average method \""},
        {"assert_MTHNotNull2", "\" is not installed"},
    },
};

constexpr StyleIds kJawStyle{"JawC", "JawW", "JawSt"};
constexpr StyleIds kTeethStyle{"TeethC", "TeethW", "TeethSt"};
constexpr StyleIds kLipsStyle{"LipsC", "LipsW", "LipsSt"};

// Each line has its own nested average of the median price. Averages are computed at the source's
// period q and written at q plus the line's shift, so period numbers of the source and of the
// lines must be kept apart.
class Alligator final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OverPrices, group::kBillWilliams);
        declare_alligator_calculation(d);
        d.add_group(kStyleGroup);
        declare_style(d, named_line("param_Jaw_line_name", "param_Jaw_line_desc"), kJawStyle, Color{0, 0, 255});
        declare_style(d, named_line("param_Teeth_line_name", "param_Teeth_line_desc"), kTeethStyle, Color{255, 0, 0});
        declare_style(d, named_line("param_Lips_line_name", "param_Lips_line_desc"), kLipsStyle, Color{0, 255, 0});
    }

    void Prepare(bool) override {
        const AlligatorCalculation c = alligator_calculation(parameters());
        // The method comes from a parameter, so it is looked up before a nested instance is
        // created from it. The message puts the method's name between its two text halves.
        if (!find_indicator(c.method)) fail(text("assert_MTHNotNull1") + c.method + text("assert_MTHNotNull2"));
        jaw_ = average(c.method, c.jaw);
        teeth_ = average(c.method, c.teeth);
        lips_ = average(c.method, c.lips);
        // The name must be set before the three calls below, since line() builds each output's
        // name from it.
        set_name(alligator_name(identifier(), source().name(), c, " "));
        line(jaw_, "Jaw", kJawStyle);
        line(teeth_, "Teeth", kTeethStyle);
        line(lips_, "Lips", kLipsStyle);
    }

    void Update(int q, UpdateMode mode) override {
        for (Shifted* s : {&jaw_, &teeth_, &lips_}) {
            s->average->update(q, mode);
            // With a shift of 8, the average at period 100 is drawn at 108, so a line runs past
            // the newest bar by its shift. The start test uses the average's own unshifted first
            // period.
            if (q >= s->values->first_period()) s->line->set(q + s->shift, (*s->values)[q]);
        }
    }

    void UpdateRange(int first, int last, UpdateMode mode) {
        for (Shifted* s : {&jaw_, &teeth_, &lips_}) {
            s->average->update_range(first, last, mode);
            const int from = std::max(first, s->values->first_period());
            // Skips this line alone, because the other averages may start earlier and still have
            // values in the range.
            if (from > last) continue;
            // The output's bounds count in the line's periods, so both ends move by the shift. For
            // a range of 0 to 100, an average starting at 12 and a shift of 8, q runs from 12 to
            // 100 and the line is set from 20 to 108.
            RunOutput line(*s->line, from + s->shift, last + s->shift);
            for (int q = from; q <= last; ++q) line.set(q + s->shift, (*s->values)[q]);
            line.finish();
        }
    }

private:
    // An average and the line that shows it `shift` periods later.
    struct Shifted {
        NestedIndicator* average = nullptr;
        const OutputSeries* values = nullptr;
        int shift = 0;
        // Stays null from average() until line() creates the output, so Prepare must call both
        // before any update.
        OutputSeries* line = nullptr;
    };

    // Creates the nested average and notes its shift, but no output yet, as the instance has no
    // name at that point.
    Shifted average(const std::string& method, const AlligatorLine& l) {
        // The period and black fill the average's period and its first colour.
        NestedIndicator& a = create_nested(method, source().median(), {l.periods, Color{0, 0, 0}});
        return Shifted{&a, &a.main(), l.shift, nullptr};
    }

    void line(Shifted& s, const char* id, const StyleIds& style) {
        // The first period moves with the shift, and the shift itself is passed along as the last
        // argument.
        s.line = &create_styled_output(id, DrawKind::Line, name() + "." + id, id, style,
                                       s.values->first_period() + s.shift, s.shift);
    }

    Shifted jaw_, teeth_, lips_;
};

}  // namespace

const Module& alligator_module() {
    static const Module module = make_module<Alligator>("ALLIGATOR", kTexts);
    return module;
}

}  // namespace barwise
