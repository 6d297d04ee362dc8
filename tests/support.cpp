/*
 * Builds small price sources, runs indicators over them in an engine, and checks declarations,
 * outputs and whole instances with gtest. A source from ticks or bars goes into run, which returns
 * a calculated instance; expect_main_output holds its main output against a table, while
 * expect_same_instance compares two instances. For declarations, named_style and single_style
 * build expected rows that operator+ joins and expect_parameters compares by position. The two
 * engine builders alter the module list passed to the engine, one of them through a file-wide
 * variable that must be filled before the changed module is declared.
 */
#include "tests/support.h"

#include <gtest/gtest.h>

#include <cstring>

#include "framework/dates.h"
#include "host/registry.h"

namespace barwise::testing {

std::shared_ptr<PriceData> ticks(const std::vector<double>& values, std::string name) {
    SourceInfo info;
    info.name = std::move(name);
    info.bar_size = "D1";
    auto data = PriceData::ticks(info);
    double day = fields_to_date(2024, 1, 1);
    // A step of 1 is one day, so the values {5, 6} land on 1 and 2 January 2024.
    for (double v : values) data->append_tick(day++, v);
    return data;
}

std::shared_ptr<PriceData> bars(const std::vector<std::vector<double>>& rows, std::string name) {
    SourceInfo info;
    info.name = std::move(name);
    auto data = PriceData::bars(info, true);
    double date = fields_to_date(2024, 1, 1);
    for (const auto& r : rows) {
        // A row needs at least four numbers, because at() throws std::out_of_range on a shorter
        // one. {1, 3, 0, 2} becomes a bar with volume 0; a fifth number takes the place of that 0.
        data->append(Bar{date, r.at(0), r.at(1), r.at(2), r.at(3), r.size() > 4 ? r[4] : 0});
        date += 1.0 / 24;
    }
    return data;
}

std::vector<double> values(const Series& s, int from) {
    std::vector<double> out;
    for (int p = from; p < s.size(); ++p) out.push_back(s[p]);
    return out;
}

HostedInstance& run(Engine& engine, std::string_view id, std::shared_ptr<PriceData> data,
                    const std::map<std::string, ParamValue>& parameters) {
    HostedInstance& instance = engine.create(id, std::move(data), parameters);
    // Checked before and after the calculation, so that a failure shows whether creation or
    // recalculation stopped the instance. Neither check is fatal: the reference is returned in any
    // case.
    EXPECT_FALSE(instance.stopped()) << instance.stop_message();
    instance.recalculate();
    EXPECT_FALSE(instance.stopped()) << instance.stop_message();
    return instance;
}

void expect_main_output(const std::vector<MainOutputCase>& cases) {
    for (const auto& c : cases) {
        Engine engine;
        const auto& out = run(engine, c.id, ticks(c.prices), c.params).main();
        EXPECT_EQ(out.first_period(), c.first) << c.what;
        EXPECT_FALSE(out.has_value(c.first - 1)) << c.what;
        // The table must reach the end of the output: first 2 with three expected values asks for
        // a size of 5 and compares periods 2, 3 and 4.
        EXPECT_EQ(out.size(), c.first + static_cast<int>(c.expected.size())) << c.what;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const int p = c.first + static_cast<int>(i);
            // A gap in the table is NaN, which EXPECT_NEAR could never match, so it is checked
            // through has_value instead.
            if (is_value(c.expected[i]))
                EXPECT_NEAR(out[p], c.expected[i], 1e-12) << c.what << " at " << p;
            else
                EXPECT_FALSE(out.has_value(p)) << c.what << " at " << p;
        }
    }
}

// Filters by identifier and keeps the order of the rest; an id that no module carries leaves the
// full list.
std::unique_ptr<Engine> engine_without(std::string_view id) {
    std::vector<const Module*> modules;
    for (const Module* m : all_modules())
        if (m->identifier != id) modules.push_back(m);
    return std::make_unique<Engine>(nullptr, modules);
}

namespace {
// Read by the declaration entry point below while the engine declares its modules.
struct UnlistedChoice {
    // Points at the registered module, not at its changed copy: the copy's Init is the function
    // below, which would then call itself without end.
    const Module* module;
    std::string parameter, stored;
};
UnlistedChoice g_unlisted;

void declare_with_unlisted_choice(Declaration& d) {
    // The module's own declaration runs first, so that the parameter exists when the alternative
    // is added to it.
    g_unlisted.module->Init(d);
    d.add_alternative(g_unlisted.parameter, "unlisted", "", g_unlisted.stored);
}
}  // namespace

std::unique_ptr<Engine> engine_with_unlisted_choice(std::string_view id, std::string parameter, std::string stored) {
    // The engine receives plain pointers, so the changed copies are kept here until the process
    // ends and outlive any engine built from them.
    static std::vector<std::unique_ptr<Module>> changed;
    std::vector<const Module*> modules;
    for (const Module* m : all_modules()) {
        if (m->identifier != id) {
            modules.push_back(m);
            continue;
        }
        // Set before the engine is constructed, since the replaced Init takes no argument that
        // could carry the choice. The copy leaves the registered module as it was and takes its
        // place in the order.
        g_unlisted = UnlistedChoice{m, std::move(parameter), std::move(stored)};
        changed.push_back(std::make_unique<Module>(*m));
        changed.back()->Init = &declare_with_unlisted_choice;
        modules.push_back(changed.back().get());
    }
    return std::make_unique<Engine>(nullptr, modules);
}

// The rows of a stay ahead of those of b, which matters because expect_parameters compares by
// index.
DeclaredParameters operator+(DeclaredParameters a, const DeclaredParameters& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

namespace {
DeclaredParameters style_rows(StyleIds ids, Color color, TextKey color_label, TextKey width_label,
                              TextKey style_label, std::string_view about) {
    DeclaredParameters rows;
    // An empty id drops its row and the others keep their order: with a colour and a style id but
    // no width id, the result is the colour row followed by the style row.
    if (!ids.color.empty())
        rows.push_back({"Style", ids.color, ParameterKind::Color, color, {}, {}, color_label,
                        {"R_color_of_PARAM_description", about}});
    if (!ids.width.empty())
        rows.push_back({"Style", ids.width, ParameterKind::Integer, 1, 1, 5, width_label,
                        {"R_width_of_PARAM_description", about}});
    if (!ids.style.empty())
        rows.push_back({"Style", ids.style, ParameterKind::Integer, static_cast<int>(LineStyle::Solid), {}, {},
                        style_label, {"R_style_of_PARAM_description", about}, ParameterFlag::LineStyle});
    return rows;
}

std::string text_of(const Declaration& d, TextKey k) {
    // The filler is itself a resource key, so both texts are looked up before one is placed into
    // the other.
    return k.filler.empty() ? d.text(k.key) : fill_placeholder(d.text(k.key), d.text(k.filler));
}
}  // namespace

DeclaredParameters named_style(StyleIds ids, Color color, std::string_view l, std::string_view m) {
    return style_rows(ids, color, {"R_color_of_PARAM_name", l}, {"R_width_of_PARAM_name", l},
                      {"R_style_of_PARAM_name", l}, m);
}

DeclaredParameters single_style(StyleIds ids, Color color, std::string_view l) {
    return style_rows(ids, color, {"R_line_color_name"}, {"R_line_width_name"}, {"R_line_style_name"}, l);
}

void expect_identity(const Declaration& d, SourceKind source, Placement placement, std::string_view group) {
    EXPECT_EQ(d.name(), d.text("name")) << d.identifier();
    EXPECT_EQ(d.description(), d.text("description")) << d.identifier();
    EXPECT_EQ(d.required_source(), source) << d.identifier();
    EXPECT_EQ(d.placement(), placement) << d.identifier();
    EXPECT_EQ(d.group_tag(), group) << d.identifier();
}

void expect_parameters(const Declaration& d, const DeclaredParameters& expected) {
    const auto& got = d.parameters();
    // Fatal, because the loop below indexes both lists by the same i. The same holds for the
    // alternatives further down.
    ASSERT_EQ(got.size(), expected.size()) << d.identifier() << ": number of parameters";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const DeclaredParameter& e = expected[i];
        const Parameter& p = got[i];
        const std::string what = d.identifier() + " parameter " + std::to_string(i) + " " + std::string(e.id);
        EXPECT_EQ(p.identifier, e.id) << what;
        EXPECT_EQ(p.group, e.group) << what;
        EXPECT_EQ(p.kind, e.kind) << what;
        EXPECT_EQ(p.default_value, e.value) << what << ": default";
        EXPECT_EQ(p.minimum, e.minimum) << what << ": minimum";
        EXPECT_EQ(p.maximum, e.maximum) << what << ": maximum";
        EXPECT_EQ(p.label, text_of(d, e.label)) << what << ": label";
        EXPECT_EQ(p.description, text_of(d, e.description)) << what << ": description";
        EXPECT_EQ(p.flag, e.flag) << what << ": flag";
        ASSERT_EQ(p.alternatives.size(), e.alternatives.size()) << what << ": alternatives";
        for (std::size_t a = 0; a < e.alternatives.size(); ++a) {
            EXPECT_EQ(p.alternatives[a].shown, text_of(d, e.alternatives[a].first)) << what << " alternative " << a;
            EXPECT_EQ(p.alternatives[a].stored, e.alternatives[a].second) << what << " alternative " << a;
        }
    }
}

// Bit-for-bit comparison: NaN (no value) equals NaN, and 0.0 differs from -0.0.

void expect_same_series(const Series& a, const Series& b, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    int mismatches = 0;
    // The limit is tested between periods, and one period can add two mismatches. Four value
    // differences followed by a period where value and colour both differ therefore report six.
    for (int p = 0; p < a.size() && mismatches < 5; ++p) {
        if (!same_bits(a[p], b[p])) {
            ADD_FAILURE() << what << " differs at period " << p << ": " << a[p] << " vs " << b[p];
            ++mismatches;
        }
        if (!(a.color_at(p) == b.color_at(p))) {
            ADD_FAILURE() << what << " colour differs at period " << p;
            ++mismatches;
        }
    }
}

// Markers, bookmarks: the same at every period, prices bit for bit.
bool same_markers(const TextMarkerOutput& a, const TextMarkerOutput& b, int& period) {
    // With unequal sizes, period keeps whatever the caller put there; with equal markers it ends
    // at the size.
    if (a.size() != b.size()) return false;
    for (period = 0; period < a.size(); ++period) {
        const Marker *x = a.at(period), *y = b.at(period);
        // True when exactly one of the two is null, so a marker found in just one output at period
        // 3 returns false with period 3.
        if (!x != !y) return false;
        if (x && (!same_bits(x->price, y->price) || x->text != y->text || x->hint != y->hint)) return false;
    }
    return true;
}

void expect_same_instance(const HostedInstance& a, const HostedInstance& b, const std::string& what) {
    ASSERT_EQ(a.outputs().size(), b.outputs().size()) << what;
    for (std::size_t i = 0; i < a.outputs().size(); ++i) {
        // A size mismatch ends the called function alone, so bookmarks and breaks are still
        // compared after it.
        expect_same_series(*a.outputs()[i], *b.outputs()[i], what + " output " + a.outputs()[i]->identifier());
        EXPECT_EQ(a.outputs()[i]->bookmarks(), b.outputs()[i]->bookmarks()) << what << " bookmarks";
        EXPECT_EQ(a.outputs()[i]->break_periods(), b.outputs()[i]->break_periods())
            << what << " breaks of " << a.outputs()[i]->identifier();
    }
    ASSERT_EQ(a.marker_outputs().size(), b.marker_outputs().size()) << what;
    for (std::size_t i = 0; i < a.marker_outputs().size(); ++i) {
        // A reported period of -1 means that the two marker outputs differ in length.
        int period = -1;
        EXPECT_TRUE(same_markers(*a.marker_outputs()[i], *b.marker_outputs()[i], period))
            << what << " markers " << a.marker_outputs()[i]->style().label << " differ at period " << period;
    }
    EXPECT_TRUE(a.chart_lines() == b.chart_lines()) << what << " chart lines";
    EXPECT_TRUE(a.chart_labels() == b.chart_labels()) << what << " chart labels";
    ASSERT_EQ(a.internals().size(), b.internals().size()) << what;
    for (std::size_t i = 0; i < a.internals().size(); ++i)
        expect_same_series(*a.internals()[i], *b.internals()[i], what + " internal " + std::to_string(i));
    ASSERT_EQ(a.nested().size(), b.nested().size()) << what;
    // Nested instances are compared in the same way, recursively, and the growing text in what
    // gives the path to the one that differs.
    for (std::size_t i = 0; i < a.nested().size(); ++i)
        expect_same_instance(*a.nested()[i], *b.nested()[i], what + " nested " + a.nested()[i]->name());
}


}  // namespace barwise::testing
