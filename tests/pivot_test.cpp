// PIVOT: the levels of each calculation mode from a reference bar whose
// numbers make the arithmetic easy to do by hand, which reference bar each
// period takes, the series breaks and chart objects, the loading wait, and
// the reference history the host keeps (supplied, the chart itself, or the
// chart's bars aggregated, also as they grow).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/dates.h"
#include "host/engine.h"
#include "host/sample.h"
#include "tests/command.h"
#include "tests/support.h"

namespace barwise {
namespace {

constexpr double kNone = kNoValue;

// {open, high, low, close} on a date.
struct Row {
    double date, open, high, low, close;
};

std::shared_ptr<PriceData> chart(const std::vector<Row>& rows, const std::string& bar_size, int precision = 5) {
    SourceInfo info;
    info.name = "X";
    info.instrument = "EUR/USD";
    info.bar_size = bar_size;
    info.precision = precision;
    auto data = PriceData::bars(info, true);
    for (const Row& r : rows) data->append(Bar{r.date, r.open, r.high, r.low, r.close, 1});
    return data;
}

double day(int d, int hour = 0) { return fields_to_date(2024, 1, 1 + d, hour); }  // 2024-01-01 is a Monday

// Hourly bars over the given days, each hour of day d the bar {v, v + 1, v - 1, v}
// of that day's value: each aggregated day is that bar again, and its P is v.
std::vector<Row> hours_of(const std::vector<std::pair<int, double>>& days) {
    std::vector<Row> rows;
    for (const auto& [d, v] : days)
        for (int h = 0; h < 24; ++h) rows.push_back({day(d, h), v, v + 1, v - 1, v});
    return rows;
}

// Created, recalculated, and the history's completions delivered as the event loop does.
HostedInstance& run(Engine& engine, std::shared_ptr<PriceData> data, std::map<std::string, ParamValue> params = {}) {
    HostedInstance& in = engine.create("PIVOT", std::move(data), params);
    EXPECT_FALSE(in.stopped()) << in.stop_message();
    in.recalculate();
    engine.loop().run_posted();
    EXPECT_FALSE(in.stopped()) << in.stop_message();
    return in;
}

std::map<std::string, ParamValue> hist(std::map<std::string, ParamValue> more = {}) {
    more["ShowMode"] = std::string("HIST");
    return more;
}

const char* const kLevels[] = {"S1", "S2", "S3", "S4", "R1", "R2", "R3", "R4"};

// ------------------------------------------------------------------ the declaration

TEST(Pivot, Declaration) {
    const Engine engine;
    const Declaration& d = *engine.find("PIVOT");
    EXPECT_EQ(d.name(), d.text("R_NAME"));
    EXPECT_EQ(d.description(), d.text("R_DESCRIPTION"));
    EXPECT_EQ(d.required_source(), SourceKind::Bar);
    EXPECT_EQ(d.placement(), Placement::OverPrices);
    EXPECT_EQ(d.group_tag(), "Support/Resistance");
    // The two group titles are the texts of "R_PARAMS" and "R_STYLE"; the style rows below are listed under "Style".
    ASSERT_EQ(d.text("R_PARAMS"), "Calculation");
    ASSERT_EQ(d.text("R_STYLE"), "Style");

    using testing::DeclaredParameters;
    using testing::named_style;
    DeclaredParameters expected{
        {"Calculation", "BS", ParameterKind::Choice, std::string("D1"), {}, {}, {"R_PERIOD"}, {"R_PERIOD1"},
         ParameterFlag::BarSize},
        {"Calculation", "CalcMode", ParameterKind::Choice, std::string("Pivot"), {}, {}, {"R_MODE"}, {"R_MODE1"},
         ParameterFlag::None,
         {{{"R_MODE_O1"}, "Pivot"},
          {{"R_MODE_O2"}, "Camarilla"},
          {{"R_MODE_O3"}, "Woodie"},
          {{"R_MODE_O4"}, "Fibonacci"},
          {{"R_MODE_O5"}, "Floor"},
          {{"R_MODE_O6"}, "FibonacciR"}}},
        {"Style", "ShowMode", ParameterKind::Choice, std::string("TODAY"), {}, {}, {"R_SMODE"}, {"R_SMODE1"},
         ParameterFlag::None, {{{"R_SMODE_O1"}, "TODAY"}, {{"R_SMODE_O2"}, "HIST"}}},
        {"Style", "LabelLoc", ParameterKind::Choice, std::string("E"), {}, {}, {"R_LABEL_LOC"}, {"R_LABEL_LOC_DESC"},
         ParameterFlag::None, {{{"R_LABEL_LOC_1"}, "E"}, {{"R_LABEL_LOC_2"}, "B"}, {{"R_LABEL_LOC_3"}, "A"}}},
    };
    expected = expected + named_style({"clrP", "widthP", "styleP"}, Color{192, 192, 192}, "R_P_name", "R_P_desc");
    struct Level {
        std::string_view color, width, style, show, name, desc, show_label, show_desc;
        Color rgb;
    };
    const Level levels[] = {
        {"clrS1", "widthS1", "styleS1", "showS1", "R_S1_name", "R_S1_desc", "R_SHOW_S1", "R_SHOW_S1_1", {255, 0, 0}},
        {"clrS2", "widthS2", "styleS2", "showS2", "R_S2_name", "R_S2_desc", "R_SHOW_S2", "R_SHOW_S2_1", {224, 0, 0}},
        {"clrS3", "widthS3", "styleS3", "showS3", "R_S3_name", "R_S3_desc", "R_SHOW_S3", "R_SHOW_S3_1", {192, 0, 0}},
        {"clrS4", "widthS4", "styleS4", "showS4", "R_S4_name", "R_S4_desc", "R_SHOW_S4", "R_SHOW_S4_1", {160, 0, 0}},
        {"clrR1", "widthR1", "styleR1", "showR1", "R_R1_name", "R_R1_desc", "R_SHOW_R1", "R_SHOW_R1_1", {0, 255, 0}},
        {"clrR2", "widthR2", "styleR2", "showR2", "R_R2_name", "R_R2_desc", "R_SHOW_R2", "R_SHOW_R2_1", {0, 224, 0}},
        {"clrR3", "widthR3", "styleR3", "showR3", "R_R3_name", "R_R3_desc", "R_SHOW_R3", "R_SHOW_R3_1", {0, 192, 0}},
        {"clrR4", "widthR4", "styleR4", "showR4", "R_R4_name", "R_R4_desc", "R_SHOW_R4", "R_SHOW_R4_1", {0, 160, 0}},
    };
    for (const Level& l : levels) {
        expected = expected + named_style({l.color, l.width, l.style}, l.rgb, l.name, l.desc);
        expected.push_back({"Style", l.show, ParameterKind::Boolean, true, {}, {}, {l.show_label}, {l.show_desc}});
    }
    expected.push_back({"Style", "ShowMP", ParameterKind::Boolean, false, {}, {}, {"R_SHOW_MIDPOINT"},
                        {"R_SHOW_MIDPOINT_1"}});
    DeclaredParameters mid =
        named_style({"clrMP", "widthMP", "styleMP"}, Color{128, 128, 128}, "R_MIDPOINT_name", "R_MIDPOINT_desc");
    mid.back().value = static_cast<int>(LineStyle::Dot);  // the mid-pivots are dotted
    testing::expect_parameters(d, expected + mid);
}

TEST(Pivot, AnUnlistedChoiceFailsWithItsKeyAndTheValue) {
    struct Case {
        const char* parameter;
        const char* key;
    };
    const Case cases[] = {{"ShowMode", "R_SMODE_ERR"}, {"CalcMode", "R_MODE_ERR"}, {"LabelLoc", "L_LABEL_LOC_ERR"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameter);
        auto engine = testing::engine_with_unlisted_choice("PIVOT", c.parameter, "Q");
        const std::string expected = engine->find("PIVOT")->text(c.key) + ": Q";
        for (bool only : {false, true}) {
            CreateOptions options;
            options.only_name = only;
            HostedInstance& in = engine->create("PIVOT", chart({}, "H1"), {{c.parameter, std::string("Q")}}, options);
            EXPECT_TRUE(in.stopped()) << only;
            EXPECT_EQ(in.stop_message(), expected) << only;
        }
    }
}

// ------------------------------------------------------------------ the level tables

// Two days: the first is the reference bar of the second, O 10.5, H 12, L 10,
// C 11 (so R = 2), and the second opens at 11.5 (Woodie's O').
TEST(Pivot, LevelsOfEachModeFromTheReferenceBar) {
    struct Case {
        const char* mode;
        double p;
        double levels[8];  // S1, S2, S3, S4, R1, R2, R3, R4; none where it is 0
    };
    // Hand-computed from the level table with P, H = 12, L = 10, R = 2.
    const Case cases[] = {
        // P = (12 + 11 + 10) / 3 = 11; R1 = 2P - L, S1 = 2P - H, R2/S2 = P -+ R, then 2R and 3R.
        {"Pivot", 11, {10, 9, 7, 5, 12, 13, 15, 17}},
        // P = C = 11; P -+ 2.2 / 12, / 6, / 4, / 2.
        {"Camarilla", 11, {11 - 2.2 / 12, 11 - 2.2 / 6, 11 - 0.55, 11 - 1.1, 11 + 2.2 / 12, 11 + 2.2 / 6, 11.55, 12.1}},
        // P = (12 + 10 + 2 * 11.5) / 4 = 11.25; R3 = H + 2(P - L) = 14.5, R4 = R3 + R, S3 = L - 2(H - P) = 8.5, S4 = S3 - R.
        {"Woodie", 11.25, {10.5, 9.25, 8.5, 6.5, 12.5, 13.25, 14.5, 16.5}},
        // P = 11; P -+ 0.382, 0.618, 1 and 1.618 times 2.
        {"Fibonacci", 11, {10.236, 9.764, 9, 7.764, 11.764, 12.236, 13, 14.236}},
        // P = 11; R3 = H + 2(P - L) = 14, S3 = L - 2(H - P) = 8; S4 and R4 are 0, never written.
        {"Floor", 11, {10, 9, 8, kNone, 12, 13, 14, kNone}},
        // P = (H + L) / 2 = 11; L + 2 * ratio.
        {"FibonacciR", 11, {10.764, 10.472, 10, 9.456, 11.236, 11.528, 12, 12.544}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Engine engine;
        auto data = chart({{day(0), 10.5, 12, 10, 11}, {day(1), 11.5, 13, 11, 12}}, "D1");
        HostedInstance& in = run(engine, data, hist({{"CalcMode", std::string(c.mode)}}));
        EXPECT_EQ(in.name(), std::string("PIVOT(X,") + c.mode + ")");
        EXPECT_FALSE(in.output("P").has_value(0));  // no bar before the first
        EXPECT_NEAR(in.output("P")[1], c.p, 1e-12);
        for (int k = 0; k < 8; ++k) {
            const OutputSeries& s = in.output(kLevels[k]);
            EXPECT_FALSE(s.has_value(0)) << kLevels[k];
            if (std::isnan(c.levels[k])) {
                EXPECT_FALSE(s.has_value(1)) << kLevels[k];
                EXPECT_EQ(in.chart_lines().count(k + 1), 0u) << kLevels[k];
                EXPECT_EQ(in.chart_labels().count(k + 1), 0u) << kLevels[k];
            } else {
                EXPECT_NEAR(s[1], c.levels[k], 1e-12) << kLevels[k];
                EXPECT_NEAR(in.chart_lines().at(k + 1).start_price, c.levels[k], 1e-12) << kLevels[k];
            }
        }
    }
}

TEST(Pivot, CamarillaOnABarWithoutRangePutsEveryLevelAtTheClose) {
    Engine engine;
    auto data = chart({{day(0), 11, 11, 11, 11}, {day(1), 11, 12, 10, 11}}, "D1");
    HostedInstance& in = run(engine, data, hist({{"CalcMode", std::string("Camarilla")}}));
    for (const char* id : kLevels) EXPECT_EQ(in.output(id)[1], 11) << id;
}

TEST(Pivot, WoodieTakesTheNextBarsOpenOrTheCloseOfTheLastBar) {
    // A supplied history of two days for a chart of three: day 1's P reads day 1's
    // open; day 2's reference bar is the history's last, so its close stands in.
    Engine engine;
    auto history = chart({{day(0), 10.5, 12, 10, 11}, {day(1), 11.5, 14, 10, 12}}, "D1");
    engine.add_reference_history(history);
    auto data = chart({{day(0, 12), 11, 11, 11, 11}, {day(1, 12), 11, 11, 11, 11}, {day(2, 12), 11, 11, 11, 11}}, "H1");
    HostedInstance& in = run(engine, data, hist({{"CalcMode", std::string("Woodie")}}));
    EXPECT_DOUBLE_EQ(in.output("P")[1], (12 + 10 + 11.5 * 2) / 4.0);  // 11.25
    EXPECT_DOUBLE_EQ(in.output("P")[2], (14 + 10 + 12 * 2) / 4.0);    // 12
}

// ------------------------------------------------------------------ which reference bar

TEST(Pivot, EachPeriodTakesTheLastCompletedReferenceBar) {
    struct Case {
        const char* what;
        std::vector<Row> rows;
        std::string bar_size, bs;
        int week_offset;
        std::vector<double> p;  // expected P per period
        std::vector<int> breaks;
    };
    // D1 bars {v, v + 1, v - 1, v} have P = v.
    auto days = [](std::vector<std::pair<int, double>> values) {
        std::vector<Row> rows;
        for (const auto& [d, v] : values) rows.push_back({day(d), v, v + 1, v - 1, v});
        return rows;
    };
    std::vector<double> hourly;  // the hourly case: nothing on day 0, then the day before's value
    for (double v : {kNone, 100.0, 101.0, 101.0, 102.0}) hourly.insert(hourly.end(), 24, v);
    // A week from Sunday with bars {99 + k, 101 + k, 98 + k, 100 + k} for k = 0 to 6:
    // H = 107, L = 98, C = 106, so P = (107 + 106 + 98) / 3 = 103.666...
    std::vector<Row> sundays;
    for (int k = 0; k < 9; ++k) sundays.push_back({day(6 + k), 99.0 + k, 101.0 + k, 98.0 + k, 100.0 + k});
    const double week = (107 + 106 + 98) / 3.0;
    const Case cases[] = {
        {"a D1 chart over itself takes the day before, with no break",
         days({{0, 100}, {1, 101}, {2, 102}, {3, 103}}), "D1", "D1", 0, {kNone, 100, 101, 102}, {}},
        {"an hourly chart over D1 keeps a day's levels and breaks where P moves",
         hours_of({{0, 100}, {1, 101}, {2, 101}, {3, 102}, {4, 103}}), "H1", "D1", 0, hourly, {48, 96}},
        {"the days after a weekend take the last trading day, Friday",
         days({{3, 100}, {4, 101}, {5, 200}, {6, 300}, {7, 102}, {8, 103}}), "D1", "D1", 0,
         {kNone, 100, 101, 101, 101, 102}, {}},
        {"W1 skips no bar: weeks that begin on a Sunday are taken",
         sundays, "D1", "W1", -1, {kNone, kNone, kNone, kNone, kNone, kNone, kNone, week, week}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Engine engine;
        engine.services().set_trading_offsets(0, c.week_offset);
        HostedInstance& in = run(engine, chart(c.rows, c.bar_size), hist({{"BS", c.bs}}));
        const OutputSeries& p = in.output("P");
        ASSERT_EQ(p.size(), static_cast<int>(c.p.size()));
        for (int t = 0; t < p.size(); ++t) {
            if (std::isnan(c.p[t])) EXPECT_FALSE(p.has_value(t)) << t;
            else EXPECT_DOUBLE_EQ(p[t], c.p[t]) << t;
        }
        for (const char* id : kLevels) EXPECT_EQ(in.output(id).break_periods(), c.breaks) << id;
        EXPECT_TRUE(p.break_periods().empty());  // the P series gets no break
    }
}

TEST(Pivot, AHistoryThatStartsLateGivesNoValuesBeforeIt) {
    Engine engine;
    engine.add_reference_history(chart({{day(2), 100, 101, 99, 100}}, "D1"));
    HostedInstance& in = run(engine, chart(hours_of({{1, 5}, {2, 5}, {3, 5}}), "H1"), hist());
    const OutputSeries& p = in.output("P");
    for (int t = 0; t < 48; ++t) EXPECT_FALSE(p.has_value(t)) << t;
    EXPECT_EQ(p[48], 100);
}

TEST(Pivot, ASuppliedHistoryThatGainsYesterdayGivesItsLevelsAtTheNextChange) {
    // Today is day 2. The history holds day 0 (P 100) while today's first hours
    // run; then day 1 arrives (P 200), and the next change of the newest bar,
    // and every period after, takes day 1's levels.
    Engine engine;
    auto daily = chart({{day(0), 100, 101, 99, 100}}, "D1");
    engine.add_reference_history(daily);
    auto data = chart({{day(2, 0), 5, 6, 4, 5}, {day(2, 1), 5, 6, 4, 5}, {day(2, 2), 5, 6, 4, 5}}, "H1");
    HostedInstance& in = run(engine, data, hist());
    const OutputSeries& p = in.output("P");
    for (int t = 0; t < 3; ++t) ASSERT_EQ(p[t], 100) << t;

    daily->append(Bar{day(1), 200, 201, 199, 200, 1});
    data->change_last(Bar{day(2, 2), 5, 7, 4, 6, 1});
    ASSERT_TRUE(in.last_period_changed());
    EXPECT_EQ(p[2], 200);
    EXPECT_EQ(in.output("S1")[2], 2 * 200 - 201);
    EXPECT_EQ(in.chart_lines().at(9).start_price, 200);
    EXPECT_EQ(in.chart_lines().at(9).text, "P(200)");
    data->append(Bar{day(2, 3), 6, 7, 5, 6, 1});
    ASSERT_TRUE(in.new_period());
    EXPECT_EQ(p[3], 200);
    EXPECT_EQ(in.output("R1")[3], 2 * 200 - 199);
}

// ------------------------------------------------------------------ chart objects

TEST(Pivot, ChartObjectsSpanTheCurrentLongerBar) {
    // Reference bar H 12, L 10, C 11.375: P = 33.375 / 3 = 11.125 exactly, shown
    // with 2 decimals rounded half up as 11.13.
    Engine engine;
    auto data = chart({{day(0, 10), 10.5, 12, 10, 11.375}, {day(1, 10), 11, 12, 10, 11}, {day(1, 11), 11, 12, 10, 11}},
                      "H1", 2);
    HostedInstance& in = run(engine, data, {{"clrP", Color{1, 2, 3}}, {"widthP", 3}});
    const ChartLine& p = in.chart_lines().at(9);
    EXPECT_EQ(p.start_date, day(1));
    EXPECT_EQ(p.end_date, day(2));
    EXPECT_EQ(p.start_price, 11.125);
    EXPECT_EQ(p.end_price, 11.125);
    EXPECT_EQ(p.text, "P(11.13)");
    EXPECT_EQ(p.color, (Color{1, 2, 3}));
    EXPECT_EQ(p.width, 3);
    EXPECT_EQ(p.style, LineStyle::Solid);
    // S1 = 2P - H = 10.25: no trailing zero.
    EXPECT_EQ(in.chart_lines().at(1).text, "S1(10.25)");
    // Labels at the end of each line by default, reading the display name.
    ASSERT_EQ(in.chart_labels().size(), 9u);
    EXPECT_EQ(in.chart_labels().at(9), (ChartLabel{day(2), 11.125, "P", Color{1, 2, 3}}));
    EXPECT_EQ(in.chart_labels().at(5).text, "R1");
    EXPECT_TRUE(in.chart_labels().find(109) == in.chart_labels().end());
    // TODAY: no output series at all; P, H and L are kept internally.
    EXPECT_TRUE(in.outputs().empty());
}

TEST(Pivot, LabelPlaces) {
    struct Case {
        const char* loc;
        std::vector<int> labels;
    };
    const Case cases[] = {
        {"E", {1, 2, 3, 4, 5, 6, 7, 8, 9, 19, 20, 21, 22, 23, 24}},
        {"B", {101, 102, 103, 104, 105, 106, 107, 108, 109, 119, 120, 121, 122, 123, 124}},
        {"A", {1,   2,   3,   4,   5,   6,   7,   8,   9,   19,  20,  21,  22,  23,  24,
               101, 102, 103, 104, 105, 106, 107, 108, 109, 119, 120, 121, 122, 123, 124}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loc);
        Engine engine;
        auto data = chart({{day(0), 10.5, 12, 10, 11}, {day(1), 11.5, 13, 11, 12}}, "D1");
        HostedInstance& in = run(engine, data, {{"LabelLoc", std::string(c.loc)}, {"ShowMP", true}});
        std::vector<int> numbers;
        for (const auto& [number, label] : in.chart_labels()) numbers.push_back(number);
        EXPECT_EQ(numbers, c.labels);
        // A label at a line's beginning stands at the start of the day, one at its end at the end.
        if (in.chart_labels().count(109)) {
            EXPECT_EQ(in.chart_labels().at(109).date, day(1));
        }
        if (in.chart_labels().count(9)) {
            EXPECT_EQ(in.chart_labels().at(9).date, day(2));
        }
        EXPECT_EQ(in.chart_lines().size(), 15u);  // 8 levels, P and 6 mid-pivots
    }
}

TEST(Pivot, FibonacciRatiosNameTheLevelsOfToday) {
    Engine engine;
    auto data = chart({{day(0), 10.5, 12, 10, 11}, {day(1), 11.5, 13, 11, 12}}, "D1");
    HostedInstance& in = run(engine, data, {{"CalcMode", std::string("FibonacciR")}, {"LabelLoc", std::string("A")}});
    const std::map<int, std::string> names{{1, "0.382"}, {2, "0.236"}, {3, "0"},     {4, "-0.272"}, {5, "0.618"},
                                           {6, "0.764"}, {7, "1"},     {8, "1.272"}, {9, "0.5"}};
    for (const auto& [number, name] : names) {
        EXPECT_EQ(in.chart_labels().at(number).text, name);
        EXPECT_EQ(in.chart_labels().at(number + 100).text, name);
    }
    // S3 = L and R3 = H; P's line keeps its own name.
    EXPECT_EQ(in.chart_lines().at(3).start_price, 10);
    EXPECT_EQ(in.chart_lines().at(7).start_price, 12);
    EXPECT_EQ(in.chart_lines().at(3).text, "0(10)");
    EXPECT_EQ(in.chart_lines().at(9).text, "P(11)");
    // Under HIST the series keep the slot names.
    Engine hist_engine;
    HostedInstance& h = run(hist_engine, data, hist({{"CalcMode", std::string("FibonacciR")}}));
    EXPECT_EQ(h.output("S3").full_name(), "PIVOT(X,FibonacciR).S3");
    EXPECT_EQ(h.chart_labels().at(9).text, "P");
}

TEST(Pivot, HiddenAndZeroLevelsLoseTheirObjectsWhileMidPivotsStay) {
    // FibonacciR on L = 0 puts S3 at 0: neither written nor drawn. S2 and R3 are hidden.
    Engine engine;
    auto data = chart({{day(0), 1, 2, 0, 1}, {day(1), 1, 2, 0.5, 1}}, "D1");
    HostedInstance& in =
        run(engine, data,
            hist({{"CalcMode", std::string("FibonacciR")}, {"showS2", false}, {"showR3", false}, {"ShowMP", true}}));
    EXPECT_THROW(in.output("S2"), Stop);
    EXPECT_THROW(in.output("R3"), Stop);
    EXPECT_FALSE(in.output("S3").has_value(1));
    for (int hidden : {2, 3, 7}) {
        EXPECT_EQ(in.chart_lines().count(hidden), 0u) << hidden;
        EXPECT_EQ(in.chart_labels().count(hidden), 0u) << hidden;
    }
    // Mid-pivots take the hidden levels too: M1 between S1 (0.764) and the hidden S2 (0.472),
    // M5 between R2 (1.528) and the hidden R3 (2). M0 has S3 = 0 for an end: not drawn.
    EXPECT_DOUBLE_EQ(in.chart_lines().at(20).start_price, (0.764 + 0.472) / 2);
    EXPECT_EQ(in.chart_lines().at(20).text, "M1(0.618)");
    EXPECT_DOUBLE_EQ(in.chart_lines().at(24).start_price, (1.528 + 2.0) / 2);
    EXPECT_EQ(in.chart_lines().count(19), 0u);
    EXPECT_EQ(in.chart_lines().at(24).style, LineStyle::Dot);
    EXPECT_EQ(in.chart_lines().at(24).color, (Color{128, 128, 128}));
}

TEST(Pivot, ObjectsOfAnOlderDayGoWhenTheirLevelBecomesZero) {
    // Live: on day 1 the levels come from day 0 and every line is drawn; on day 2
    // they come from day 1, whose low 0 puts S3 (FibonacciR) at 0. S3's line, its
    // labels and the mid-pivot M0 next to it must not stay at day 0's values.
    Engine engine;
    auto live = chart({}, "D1");
    HostedInstance& in = engine.create("PIVOT", live, {{"CalcMode", std::string("FibonacciR")}, {"ShowMP", true},
                                                       {"LabelLoc", std::string("A")}});
    in.recalculate();
    engine.loop().run_posted();
    for (const Row& r : std::vector<Row>{{day(0), 1, 2, 1, 1}, {day(1), 1, 2, 0, 1}, {day(2), 1, 2, 1, 1}}) {
        live->append(Bar{r.date, r.open, r.high, r.low, r.close, 1});
        in.new_period();
        if (live->size() == 2) {
            ASSERT_EQ(in.chart_lines().count(19), 1u);
        }
    }
    EXPECT_EQ(in.chart_lines().count(3), 0u);
    EXPECT_EQ(in.chart_labels().count(3), 0u);
    EXPECT_EQ(in.chart_labels().count(103), 0u);
    EXPECT_EQ(in.chart_lines().count(19), 0u);
    EXPECT_EQ(in.chart_labels().count(119), 0u);
    EXPECT_EQ(in.chart_lines().at(9).text, "P(1)");
}

// ------------------------------------------------------------------ the host's history and its reports

TEST(Pivot, WaitsForTheHistoryAndRecomputesWhenItIsReady) {
    Engine engine;
    auto data = chart(hours_of({{0, 100}, {1, 101}}), "H1");
    HostedInstance& in = engine.create("PIVOT", data, hist());
    in.recalculate();
    // Loading: nothing until the host reports the history ready.
    EXPECT_TRUE(in.awaiting_data());
    EXPECT_FALSE(in.output("P").has_value(47));
    EXPECT_TRUE(in.chart_lines().empty());
    engine.loop().run_posted();  // 101, then 100
    EXPECT_FALSE(in.awaiting_data());
    EXPECT_EQ(in.output("P")[24], 100);
    EXPECT_EQ(in.chart_lines().at(9).start_price, 100);

    // Reloading: new periods wait too, until the history is ready again.
    in.fire_timer(101);
    EXPECT_TRUE(in.awaiting_data());
    data->append(Bar{day(2), 102, 103, 101, 102, 1});
    in.new_period();
    EXPECT_FALSE(in.output("P").has_value(48));
    in.fire_timer(100);
    EXPECT_EQ(in.output("P")[48], 101);
    EXPECT_EQ(in.chart_lines().at(9).start_price, 101);
}

TEST(Pivot, AChartBarLongerThanTheLevelsOrTickLevelsComputeNothing) {
    struct Case {
        const char* what;
        std::string chart_size, bs, key_text;
    };
    const Case cases[] = {
        {"a W1 chart with D1 levels", "W1", "D1", "The chart's bar is longer than the bar size of the levels"},
        {"levels from ticks", "t1", "t1", "The levels cannot be computed from ticks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto data = chart({{day(0), 1, 2, 0, 1}, {day(7), 1, 2, 0, 1}}, c.chart_size);
        Engine names;
        CreateOptions only_name;
        only_name.only_name = true;
        HostedInstance& named = names.create("PIVOT", data, {{"BS", c.bs}}, only_name);
        EXPECT_TRUE(named.stopped());
        EXPECT_EQ(named.stop_message(), c.key_text);
        EXPECT_EQ(named.name(), "PIVOT(X,Pivot)");

        Engine engine;
        HostedInstance& in = run(engine, data, hist({{"BS", c.bs}}));
        EXPECT_EQ(in.status(), c.key_text);
        EXPECT_FALSE(in.awaiting_data());  // it waits for nothing it could use
        EXPECT_FALSE(in.output("P").has_value(1));
        EXPECT_TRUE(in.chart_lines().empty());
    }
}

TEST(Pivot, ABarSizeParameterTakesOnlyBarSizeCodes) {
    Engine engine;
    EXPECT_THROW(engine.create("PIVOT", chart({}, "H1"), {{"BS", std::string("D2")}}), Stop);
}

TEST(ReferenceHistory, AggregatedBarsFollowTheChartAsItGrows) {
    // Hours of two days fed live, each bar changed in place: the history's
    // days are the open of the first hour, the extremes and the close of the last.
    auto live = chart({}, "H1");
    HistoryRequest request{"EUR/USD", "D1", true, 10, 100, 101};
    ReferenceHistory history(*live, request, nullptr, 0, 0);
    const PriceSource& days = history.source();
    for (int d = 0; d < 2; ++d)
        for (int h = 0; h < 24; ++h) {
            const double v = 10 * d + h;
            live->append(Bar{day(d, h), v, v, v, v, 1});
            history.refresh();
            live->change_last(Bar{day(d, h), v, v + 0.5, v - 0.5, v + 0.25, 2});
            history.refresh();
        }
    ASSERT_EQ(days.size(), 2);
    EXPECT_EQ(days.bar_size(), "D1");
    for (int d = 0; d < 2; ++d) {
        EXPECT_EQ(days.date(d), day(d));
        EXPECT_EQ(days.open()[d], 10 * d);
        EXPECT_EQ(days.high()[d], 10 * d + 23.5);
        EXPECT_EQ(days.low()[d], 10 * d - 0.5);
        EXPECT_EQ(days.close()[d], 10 * d + 23.25);
        EXPECT_EQ(days.volume()[d], 48);
    }
}

TEST(ReferenceHistory, TheTradingDayOffsetPlacesTheDays) {
    // With the trading day from 17:00 the day before (-7), 18:00 on day 0 belongs to day 1.
    auto data = chart({{day(0, 16), 1, 1, 1, 1}, {day(0, 18), 2, 2, 2, 2}, {day(1, 10), 3, 3, 3, 3}}, "H1");
    ReferenceHistory history(*data, HistoryRequest{"EUR/USD", "D1", true, 10, 100, 101}, nullptr, -7, 0);
    ASSERT_EQ(history.source().size(), 2);
    EXPECT_EQ(history.source().date(1), fields_to_date(2024, 1, 1, 17));
    EXPECT_EQ(history.source().open()[1], 2);
    EXPECT_EQ(history.source().close()[1], 3);
}

TEST(ReferenceHistory, ASuppliedHistoryOrTheChartItself) {
    auto daily = chart({{day(0), 1, 2, 0, 1}}, "D1");
    ReferenceHistory itself(*daily, HistoryRequest{"EUR/USD", "D1", true, 10, 100, 101}, nullptr, 0, 0);
    EXPECT_EQ(&itself.source().data(), daily.get());

    auto hourly = chart({{day(0), 1, 2, 0, 1}}, "H1");
    ReferenceHistory supplied(*hourly, HistoryRequest{"EUR/USD", "D1", true, 10, 100, 101}, daily, 0, 0);
    EXPECT_EQ(&supplied.source().data(), daily.get());
    // Bars of another size or instrument than asked for are refused, and so is
    // another instrument than the chart's when the host has only the chart.
    EXPECT_THROW((ReferenceHistory(*hourly, HistoryRequest{"EUR/USD", "W1", true, 10, 100, 101}, daily, 0, 0)), Stop);
    EXPECT_THROW((ReferenceHistory(*hourly, HistoryRequest{"USD/JPY", "D1", true, 10, 100, 101}, nullptr, 0, 0)), Stop);
}

TEST(Pivot, LiveFeedEndsWhereTheBatchRunDoesInEveryMode) {
    auto fixture = sample_bars(400, 5);
    for (const char* mode : {"Pivot", "Camarilla", "Woodie", "Fibonacci", "Floor", "FibonacciR"}) {
        SCOPED_TRACE(mode);
        const std::map<std::string, ParamValue> params{{"CalcMode", std::string(mode)},
                                                       {"ShowMode", std::string("HIST")},
                                                       {"ShowMP", true},
                                                       {"LabelLoc", std::string("A")}};
        Engine batch_engine;
        HostedInstance& batch = run(batch_engine, fixture, params);
        Engine live_engine;
        auto live = PriceData::bars(fixture->info(), true);
        HostedInstance& stream = run(live_engine, live, params);
        for (int p = 0; p < fixture->size(); ++p) {
            const double d = fixture->date(p), o = fixture->open()[p], h = fixture->high()[p], l = fixture->low()[p],
                         c = fixture->close()[p];
            live->append(Bar{d, o, o, o, o, 1});
            stream.new_period();
            live->change_last(Bar{d, o, h, l, c, 1});
            stream.last_period_changed();
        }
        ASSERT_EQ(batch.outputs().size(), stream.outputs().size());
        for (std::size_t i = 0; i < batch.outputs().size(); ++i) {
            const auto &a = batch.outputs()[i]->values(), &b = stream.outputs()[i]->values();
            ASSERT_EQ(a.size(), b.size());
            // Bit for bit: no value (NaN) equals no value.
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0) << batch.outputs()[i]->identifier();
            EXPECT_EQ(batch.outputs()[i]->break_periods(), stream.outputs()[i]->break_periods());
        }
        EXPECT_FALSE(batch.output("S1").break_periods().empty());
        EXPECT_TRUE(batch.chart_lines() == stream.chart_lines());
        EXPECT_TRUE(batch.chart_labels() == stream.chart_labels());
    }
}

TEST(HostNow, TheFixedDateElseTheClocksDate) {
    auto clock = std::make_unique<ManualClock>();
    ManualClock& manual = *clock;
    manual.set_date(day(3, 12));
    Engine engine(std::move(clock));
    EXPECT_EQ(engine.now(), day(3, 12));
    manual.set(manual.now_seconds() + 3600);
    EXPECT_DOUBLE_EQ(engine.now(), day(3, 13));
    engine.services().set_fixed_now(day(9));
    EXPECT_EQ(engine.now(), day(9));
}

TEST(HostCompletions, PostedInOrderDroppedWithTheirOwner) {
    EventLoop loop(std::make_unique<ManualClock>());
    std::vector<int> fired;
    int owner = 0, other = 0;
    loop.post(101, [&](int cookie) {
        fired.push_back(cookie);
        loop.post(100, [&](int c) { fired.push_back(c); }, &owner);  // posted by a handler: runs in the same pass
    }, &owner);
    loop.post(7, [&](int cookie) { fired.push_back(cookie); }, &other);
    loop.post(8, [&](int cookie) { fired.push_back(cookie); }, &other);
    loop.stop_timers_of(&other);
    loop.run_due();
    EXPECT_EQ(fired, (std::vector<int>{101, 100}));
    loop.run_posted();
    EXPECT_EQ(fired.size(), 2u);  // each fires once
}

// ------------------------------------------------------------------ the command

std::string hourly_file() {
    std::string text = "date,open,high,low,close\n";
    for (const Row& r : hours_of({{0, 1.1}, {1, 1.2}, {2, 1.15}, {3, 1.12}})) {
        text += format_date(r.date) + "," + std::to_string(r.open) + "," + std::to_string(r.high) + "," +
                std::to_string(r.low) + "," + std::to_string(r.close) + "\n";
    }
    return testing::write_temp("pivot_hourly.csv", text);
}

TEST(PivotCommand, AGivenHistoryOfTheSameBarsGivesWhatTheChartsOwnDaysGive) {
    const std::string hourly = hourly_file();
    // The days of the file above, by hand: {v, v + 1, v - 1, v} an hour.
    const std::string daily = testing::write_temp("pivot_daily.csv",
                                                  "date,open,high,low,close\n"
                                                  "2024-01-01,1.1,2.1,0.1,1.1\n2024-01-02,1.2,2.2,0.2,1.2\n"
                                                  "2024-01-03,1.15,2.15,0.15,1.15\n2024-01-04,1.12,2.12,0.12,1.12\n");
    for (const char* mode : {"Pivot", "Woodie"}) {
        SCOPED_TRACE(mode);
        const std::vector<std::string> args{"run", "PIVOT", "--data", hourly, "--param", std::string("CalcMode=") + mode,
                                            "--param", "ShowMode=HIST", "--format", "json", "--instrument", "X"};
        auto own = testing::barwise(args);
        auto with_history = args;
        with_history.insert(with_history.end(), {"--history", daily});
        auto given = testing::barwise(with_history);
        ASSERT_EQ(own.status, 0) << own.err;
        ASSERT_EQ(given.status, 0) << given.err;
        EXPECT_EQ(own.out, given.out);
        EXPECT_NE(own.out.find("\"chart_lines\":[{\"number\":1,"), std::string::npos);
        EXPECT_NE(own.out.find("\"breaks\":[48,72]"), std::string::npos);
        auto stream = args;
        stream.push_back("--stream");
        EXPECT_EQ(testing::barwise(stream).out, own.out);
    }
}

TEST(PivotCommand, AHistoryOfAnotherSizeOrInstrumentIsRefused) {
    const std::string hourly = hourly_file();
    struct Case {
        const char* what;
        std::string history;
        std::vector<std::string> more;
        std::string message;
    };
    const Case cases[] = {
        {"hourly bars for daily levels", hourly, {}, "its bars are H1"},
        {"daily bars for weekly levels",
         testing::write_temp("pivot_days.csv", "date,open,high,low,close\n2024-01-01,1,2,0,1\n2024-01-02,1,2,0,1\n"),
         {"--param", "BS=W1"},
         "not the W1 bars"},
        {"another instrument's prices",
         testing::write_temp("pivot_yen.csv", "date,open,high,low,close\n2024-01-01,150,151,149,150\n"
                                              "2024-01-02,150,151,149,150\n2024-01-03,150,151,149,150\n"),
         {},
         "these are not X prices"},
        {"far from the chart's first open",
         testing::write_temp("pivot_before.csv", "date,open,high,low,close\n2023-12-28,150,151,149,150\n"
                                                 "2023-12-29,150,151,149,150\n"),
         {},
         "lies far from the chart's first open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"run", "PIVOT", "--data", hourly, "--instrument", "X", "--history", c.history};
        args.insert(args.end(), c.more.begin(), c.more.end());
        auto r = testing::barwise(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    auto other = testing::barwise({"run", "MVA", "--history", hourly});
    EXPECT_EQ(other.status, 2);
    EXPECT_NE(other.err.find("MVA reads no reference history"), std::string::npos) << other.err;
    auto bad_now = testing::barwise({"run", "PIVOT", "--now", "yesterday"});
    EXPECT_EQ(bad_now.status, 2);
    EXPECT_NE(bad_now.err.find("--now \"yesterday\" is not a date"), std::string::npos) << bad_now.err;
}

TEST(PivotCommand, AMonthChartSaysWhyWeeklyLevelsAreNotComputed) {
    // Monthly bars over W1 levels: the month that holds now (February 2024, 29
    // days) is longer than its week. Over M1 levels both are that month.
    std::string text = "date,open,high,low,close\n2024-01-01,1,2,0,1\n2024-02-01,1,2,0,1\n2024-03-01,1,2,0,1\n";
    const std::string months = testing::write_temp("pivot_months.csv", text);
    auto weekly = testing::barwise({"run", "PIVOT", "--data", months, "--param", "BS=W1", "--format", "json",
                                    "--now", "2024-02-10"});
    EXPECT_EQ(weekly.status, 0) << weekly.err;
    EXPECT_NE(weekly.out.find("\"status\":\"The chart's bar is longer than the bar size of the levels\""),
              std::string::npos)
        << weekly.out;
    auto monthly = testing::barwise({"run", "PIVOT", "--data", months, "--param", "BS=M1", "--param", "ShowMode=HIST",
                                     "--now", "2024-02-10"});
    EXPECT_EQ(monthly.status, 0) << monthly.err;
    EXPECT_NE(monthly.out.find("2,2024-03-01 00:00:00,1"), std::string::npos) << monthly.out;
}

}  // namespace
}  // namespace barwise
