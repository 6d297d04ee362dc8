// The building blocks modules write against: formatting, colours, texts,
// series, series math, dates and parameter sets.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "framework/conventions.h"
#include "framework/dates.h"
#include "framework/failure.h"
#include "framework/run_output.h"
#include "framework/series_math.h"
#include "tests/support.h"

namespace barwise {
namespace {

TEST(Format, RealsInNamesHaveFourteenDigitsAndNoTrailingZeros) {
    const std::pair<double, const char*> cases[] = {
        {2.0, "2"}, {0.020, "0.02"}, {0.2, "0.2"}, {1.5, "1.5"}, {100, "100"},
        {1.0 / 3, "0.33333333333333"}, {-0.0, "0"}, {-2.5, "-2.5"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(format_real(value), text) << value;
}

TEST(Format, InstanceNamesJoinItemsWithTheSeparator) {
    EXPECT_EQ(instance_name("BB", ", ", {"X", 20, 2.0}), "BB(X, 20, 2)");
    EXPECT_EQ(instance_name("SAR", ",", {"X", 0.02, 0.2}), "SAR(X,0.02,0.2)");
    EXPECT_EQ(instance_name("ASI", ", ", {"X"}), "ASI(X)");
}

TEST(Format, RoundTripIsShortestAndExact) {
    for (double v : {0.1, 1.0 / 3, 1e-300, 123456.789, -0.0}) EXPECT_EQ(std::stod(format_round_trip(v)), v);
    EXPECT_EQ(format_round_trip(0.1), "0.1");
}

TEST(Colors, ParseHexAndTriples) {
    EXPECT_EQ(parse_color("#ff8000"), (Color{255, 128, 0}));
    EXPECT_EQ(parse_color("255,128,0"), (Color{255, 128, 0}));
    EXPECT_EQ(to_hex(Color{1, 2, 255}), "#0102ff");
    for (const char* bad : {"", "#ff80", "#gg0000", "256,0,0", "1,2", "1,2,3,4", "a,b,c", "-1,0,0"})
        EXPECT_FALSE(parse_color(bad)) << bad;
}

TEST(Texts, PlaceholderFormatsTakeTheTextOfASecondKey) {
    const TextTable module{{"param_GO_name", "the signal line"}};
    const std::string label = fill_placeholder(lookup_text(&module, "R_color_of_PARAM_name"),
                                               lookup_text(&module, "param_GO_name"));
    EXPECT_EQ(label, "Colour of the signal line");
}

TEST(Texts, AKeyWithoutTextIsAnError) {
    const TextTable module{{"name", "n"}};
    EXPECT_THROW(lookup_text(&module, "no_such_key"), MissingText);
}

TEST(SeriesStorage, UnwrittenAndOutsidePeriodsReadAsNoValue) {
    Series s("S", 0);
    s.resize(3);
    s.set(1, 2.5);
    EXPECT_FALSE(s.has_value(0));
    EXPECT_EQ(s[1], 2.5);
    EXPECT_FALSE(s.has_value(-1));
    EXPECT_FALSE(s.has_value(3));
    EXPECT_FALSE(s.has_value(1 << 30));
}

TEST(SeriesStorage, RefusesNonFiniteValuesAndWritesOutside) {
    Series s("S", 0);
    s.resize(2);
    EXPECT_THROW(s.set(0, std::nan("")), Stop);
    EXPECT_THROW(s.set(0, INFINITY), Stop);
    EXPECT_THROW(s.set(2, 1.0), Stop);
    EXPECT_THROW(s.set(-1, 1.0), Stop);
}

TEST(SeriesStorage, TheOutputsOfOneRunAreRecordedOnlyWhenNoneOfThemHoldsANonFiniteValue) {
    // A NaN or an infinity in any output of a loop leaves every one of them
    // without values at the run's periods and unrecorded, so that the period
    // by period path then writes them afresh, as far as it gets.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        Series a("A", 0), b("B", 0), c("C", 0);
        for (Series* s : {&a, &b, &c}) s->resize(6);
        RunOutput first(a, 1, 4), second(b, 2, 4), third(c, 1, 3);
        for (int p = 1; p <= 4; ++p) first.set(p, p);
        second.set(2, 1);
        second.clear(3);
        second.set(4, bad);
        for (int p = 1; p <= 3; ++p) third.set(p, -p);
        EXPECT_THROW(finish(first, second, third), RunFault);
        for (Series* s : {&a, &b, &c}) {
            for (int p = 0; p < 6; ++p) EXPECT_FALSE(s->has_value(p)) << s->name() << " " << p;
            EXPECT_TRUE(s->written().take().empty()) << s->name();
        }
    }
    // Sound, each is recorded with its own periods; a period cleared is no fault.
    Series a("A", 0), b("B", 0);
    a.resize(6);
    b.resize(6);
    RunOutput first(a, 1, 4), second(b, 2, 4);
    for (int p = 1; p <= 4; ++p) first.set(p, p);
    second.set(2, 1);
    second.clear(3);
    second.set(4, 7);
    finish(first, second);
    EXPECT_EQ(a[4], 4);
    EXPECT_EQ(b[4], 7);
    EXPECT_FALSE(b.has_value(3));
    EXPECT_EQ(a.written().take(), (std::vector<PeriodRange>{{1, 4}}));
    EXPECT_EQ(b.written().take(), (std::vector<PeriodRange>{{2, 4}}));
}

// One rule for every bar that enters price data, appended or changed: a
// refused bar leaves the data as it was.
TEST(PriceDataFeeding, RefusedBarsLeaveTheDataAsItWas) {
    struct Case {
        const char* what;
        Bar bar;
        const char* message;
    };
    const double day = 45000;
    const Case cases[] = {
        {"high below low", {day + 1, 1.5, 1.2, 1.3, 1.25, 10}, "high 1.2 is below low 1.3"},
        {"a missing close", {day + 1, 1, 2, 0.5, std::nan(""), 10}, "the close is missing"},
        {"an infinite open", {day + 1, INFINITY, 2, 0.5, 1, 10}, "the open is not finite"},
        {"a huge volume", {day + 1, 1, 2, 0.5, 1, 1e101}, "the volume 1e+101 is larger in magnitude than 1e+100"},
    };
    for (const Case& c : cases) {
        auto data = PriceData::bars(SourceInfo{}, true);
        data->append(Bar{day, 1, 2, 0.5, 1.5, 7});
        try {
            data->append(c.bar);
            ADD_FAILURE() << c.what << ": appended";
        } catch (const Stop& stop) {
            EXPECT_NE(std::string(stop.what()).find(c.message), std::string::npos) << c.what << ": " << stop.what();
        }
        Bar changed = c.bar;
        changed.date = day;
        EXPECT_THROW(data->change_last(changed), Stop) << c.what;
        ASSERT_EQ(data->size(), 1) << c.what;
        EXPECT_EQ(data->high()[0], 2) << c.what;
        EXPECT_EQ(data->low()[0], 0.5) << c.what;
        EXPECT_EQ(data->close()[0], 1.5) << c.what;
        EXPECT_EQ(data->volume()[0], 7) << c.what;
    }
}

TEST(PriceDataFeeding, AChangeOfTheNewestPeriodKeepsItsDate) {
    auto data = PriceData::bars(SourceInfo{}, true);
    data->append(Bar{45000, 1, 2, 0.5, 1.5, 7});
    data->append(Bar{45001, 1, 2, 0.5, 1.5, 7});
    EXPECT_THROW(data->change_last(Bar{45002, 1, 3, 0.5, 2, 8}), Stop);
    EXPECT_THROW(data->change_last(Bar{45000, 1, 3, 0.5, 2, 8}), Stop);
    EXPECT_EQ(data->high()[1], 2);
    data->change_last(Bar{45001, 1, 3, 0.5, 2, 8});
    EXPECT_EQ(data->high()[1], 3);
    EXPECT_THROW(data->append(Bar{45001, 1, 2, 0.5, 1.5, 7}), Stop);
    EXPECT_EQ(data->size(), 2);
    // A tick source reads only its price: the other fields are not looked at.
    auto ticks = PriceData::ticks(SourceInfo{});
    ticks->append(Bar{45000, std::nan(""), 0, 1, 1.25, std::nan("")});
    EXPECT_EQ(ticks->close()[0], 1.25);
    EXPECT_THROW(ticks->append_tick(45001, std::nan("")), Stop);
    EXPECT_EQ(ticks->size(), 1);
}

TEST(SeriesStorage, EveryNonFiniteBitPatternIsRefusedAndEveryFiniteOneKept) {
    // An exponent of all ones is NaN or an infinity, whatever the sign and the
    // payload; every other pattern, up to the largest finite values and down
    // to the smallest subnormal and the negative zero, is stored bit for bit.
    const std::uint64_t refused[] = {
        0x7ff0000000000000,  // +infinity
        0xfff0000000000000,  // -infinity
        0x7ff8000000000000,  // quiet NaN
        0xfff8000000000000,  // negative quiet NaN
        0x7ff0000000000001,  // signalling NaN, smallest payload
        0x7fffffffffffffff,  // NaN, every payload bit
        0xffffffffffffffff,
    };
    const std::uint64_t kept[] = {
        0x7fefffffffffffff,  // the largest finite value
        0xffefffffffffffff,  // its negative
        0x0000000000000001,  // the smallest subnormal
        0x8000000000000000,  // -0
        0x7fe0000000000000,  // 2^1023
        0x3ff0000000000000,  // 1
    };
    Series s("S", 0);
    s.resize(1);
    s.set(0, 5.0);
    for (std::uint64_t bits : refused) {
        EXPECT_THROW(s.set(0, std::bit_cast<double>(bits)), Stop) << std::hex << bits;
        EXPECT_EQ(s[0], 5.0) << "a refused write leaves the value it found";
    }
    for (std::uint64_t bits : kept) {
        s.set(0, std::bit_cast<double>(bits));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(s[0]), bits) << std::hex << bits;
    }
    // Outside, whatever the value: below 0 (the lowest int too), at and past the size.
    for (int p : {-1, std::numeric_limits<int>::min(), 1, 2, std::numeric_limits<int>::max()})
        EXPECT_THROW(s.set(p, 1.0), Stop) << p;
}

TEST(SeriesStorage, PeriodColoursFallBackToTheSeriesColour) {
    Series s("S", 0);
    s.resize(3);
    s.set_series_color(Color{1, 2, 3});
    EXPECT_FALSE(s.has_period_colors());
    s.set_color(2, Color{9, 9, 9});
    EXPECT_TRUE(s.has_period_colors());
    EXPECT_EQ(s.color_at(0), (Color{1, 2, 3}));
    EXPECT_EQ(s.color_at(2), (Color{9, 9, 9}));
    s.resize(5);
    EXPECT_EQ(s.color_at(4), (Color{1, 2, 3}));
}

TEST(SeriesStorage, LongSeriesStartInDifferentCacheLinesOfAPage) {
    // Blocks this long come page-aligned from the system: without a stagger
    // all sixteen would start at one offset within their pages.
    constexpr int kSeries = 16, kPeriods = 1 << 23;
    std::vector<Series> series(kSeries);
    std::set<std::uintptr_t> lines;
    for (Series& s : series) {
        s.reserve(kPeriods);  // reserved, never touched: no memory is used
        lines.insert(reinterpret_cast<std::uintptr_t>(s.values().data()) % 4096 / 64);
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kSeries));
}

TEST(SeriesStorage, ValuesSurviveGrowthCopiesAndMoves) {
    // Grown one period at a time from a few bytes past the staggered sizes,
    // then resized, copied and moved: every value is where it was written.
    // The longer length is resized by enough to have its pages mapped ahead.
    for (const int grown : {20000, 600000}) {
        SCOPED_TRACE(grown);
        const int size = grown + grown / 2;
        Series s("S", 0);
        for (int p = 0; p < grown; ++p) s.push_back(p * 0.5);
        s.resize(size);
        s.set(size - 1, -1.0);
        Series copy = s;
        Series moved = std::move(s);
        for (const Series* t : {&copy, &moved}) {
            ASSERT_EQ(t->size(), size);
            for (int p = 0; p < grown; ++p) ASSERT_EQ((*t)[p], p * 0.5) << p;
            EXPECT_FALSE(t->has_value(grown));
            EXPECT_FALSE(t->has_value(size - 2));
            EXPECT_EQ((*t)[size - 1], -1.0);
        }
    }
}

Series series_of(const std::vector<double>& values) {
    Series s("S", 0);
    for (double v : values) s.push_back(v);
    return s;
}

TEST(SeriesMath, SpreadOfAFlatWindowIsExactlyZero) {
    // 0.1 and 1.1 are not representable: a mean-first computation leaves noise here.
    for (double v : {0.1, 1.1, 123456.7891}) {
        Series s = series_of(std::vector<double>(7, v));
        EXPECT_EQ(standard_deviation(s, last_n(6, 7)), 0.0) << v;
        EXPECT_EQ(mean_deviation(s, last_n(6, 7)), 0.0) << v;
    }
}

TEST(SeriesMath, HandComputedSpreads) {
    // Population deviation of 2, 4, 4, 4, 5, 5, 7, 9 is 2; mean deviation of 1, 2, 3 is 2/3.
    EXPECT_DOUBLE_EQ(standard_deviation(series_of({2, 4, 4, 4, 5, 5, 7, 9}), periods(0, 7)), 2.0);
    EXPECT_DOUBLE_EQ(mean_deviation(series_of({1, 2, 3}), periods(0, 2)), 2.0 / 3);
    // Large offsets do not cancel the spread out: 1e9 + (2, 4, 4, 4, 5, 5, 7, 9).
    EXPECT_NEAR(standard_deviation(series_of({1e9 + 2, 1e9 + 4, 1e9 + 4, 1e9 + 4, 1e9 + 5, 1e9 + 5, 1e9 + 7, 1e9 + 9}),
                                   periods(0, 7)),
                2.0, 1e-6);
}

TEST(SeriesMath, AveragesSumsAndWeights) {
    Series s = series_of({1, 2, 4, 8});
    EXPECT_EQ(sum(s, periods(1, 3)), 14);
    EXPECT_EQ(average(s, last_n(3, 2)), 6);
    EXPECT_DOUBLE_EQ(linear_weighted_average(s, last_n(3, 3)), (2 + 8 + 24) / 6.0);
}

TEST(SeriesMath, RegressionReproducesAStraightLine) {
    Series s = series_of({3, 5, 7, 9, 11, 13});
    EXPECT_DOUBLE_EQ(linear_regression_value(s, last_n(5, 4)), 13);
    // Through (0, 0), (1, 3), (2, 0) the line is flat at 1.
    EXPECT_DOUBLE_EQ(linear_regression_value(series_of({0, 3, 0}), periods(0, 2)), 1);
    EXPECT_EQ(linear_regression_value(s, last_n(2, 1)), 7);
}

TEST(SeriesMath, ExtremesReportTheEarliestPeriod) {
    Series s = series_of({1, 3, 2, 3, 1});
    EXPECT_EQ(maximum(s, periods(0, 4)).period, 1);
    EXPECT_EQ(minimum(s, periods(0, 4)).period, 0);
    EXPECT_EQ(minimum(s, periods(1, 4)).period, 4);
    auto data = testing::bars({{2, 5, 1, 3}, {3, 6, 0.5, 4}, {4, 6, 2, 5}});
    MinMax m = min_max(PriceSource(*data), periods(0, 2));
    EXPECT_EQ(m.max.value, 6);
    EXPECT_EQ(m.max.period, 1);
    EXPECT_EQ(m.min.value, 0.5);
}

TEST(Dates, OleDatesAndFields) {
    EXPECT_EQ(fields_to_date(1899, 12, 30), 0);
    EXPECT_EQ(fields_to_date(1900, 1, 1), 2);
    EXPECT_EQ(fields_to_date(2024, 3, 1, 12), 45352.5);
    DateFields f = date_to_fields(fields_to_date(2015, 1, 2, 13, 5, 59));
    EXPECT_EQ((std::vector<int>{f.year, f.month, f.day, f.hour, f.minute, f.second}),
              (std::vector<int>{2015, 1, 2, 13, 5, 59}));
    EXPECT_EQ(format_date(fields_to_date(2024, 2, 29, 23, 59, 1)), "2024-02-29 23:59:01");
    // Before the epoch the fraction still counts forward within the day.
    DateFields early = date_to_fields(-0.25);
    EXPECT_EQ(early.day, 29);
    EXPECT_EQ(early.hour, 18);
}

TEST(Dates, CandleBoundaries) {
    const double d = fields_to_date(2024, 3, 6, 13, 47);  // a Wednesday
    struct Case {
        const char* code;
        int day_offset, week_offset;
        double start, end;
    };
    const Case cases[] = {
        {"m15", 0, 0, fields_to_date(2024, 3, 6, 13, 45), fields_to_date(2024, 3, 6, 14)},
        {"H1", 0, 0, fields_to_date(2024, 3, 6, 13), fields_to_date(2024, 3, 6, 14)},
        {"H4", 0, 0, fields_to_date(2024, 3, 6, 12), fields_to_date(2024, 3, 6, 16)},
        // A trading day from 17:00 the day before: four-hour candles start at 17, 21, 1, 5, 9, 13.
        {"H4", -7, 0, fields_to_date(2024, 3, 6, 13), fields_to_date(2024, 3, 6, 17)},
        {"D1", 0, 0, fields_to_date(2024, 3, 6), fields_to_date(2024, 3, 7)},
        {"D1", -7, 0, fields_to_date(2024, 3, 5, 17), fields_to_date(2024, 3, 6, 17)},
        {"W1", 0, 0, fields_to_date(2024, 3, 4), fields_to_date(2024, 3, 11)},
        {"W1", 0, -1, fields_to_date(2024, 3, 3), fields_to_date(2024, 3, 10)},
        {"M1", 0, 0, fields_to_date(2024, 3, 1), fields_to_date(2024, 4, 1)},
        {"t1", 0, 0, d, d},
    };
    for (const auto& c : cases) {
        Candle candle = candle_bounds(c.code, d, c.day_offset, c.week_offset);
        EXPECT_EQ(ole_to_seconds(candle.start), ole_to_seconds(c.start)) << c.code << " " << c.day_offset;
        EXPECT_EQ(ole_to_seconds(candle.end), ole_to_seconds(c.end)) << c.code << " " << c.day_offset;
    }
    EXPECT_THROW(candle_bounds("H5", d), Stop);
    // A candle starting exactly at the date holds it.
    EXPECT_EQ(candle_bounds("H1", fields_to_date(2024, 3, 6, 13)).start, fields_to_date(2024, 3, 6, 13));
}

TEST(Dates, PeriodByDateAndNonTradingTime) {
    auto data = testing::bars({{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}});  // hourly from 2024-01-01 00:00
    data->info().bar_size = "H1";
    PriceSource source(*data);
    EXPECT_EQ(period_by_date(source, fields_to_date(2024, 1, 1, 1, 30)), 1);
    EXPECT_EQ(period_by_date(source, fields_to_date(2024, 1, 1, 2)), 2);
    EXPECT_EQ(period_by_date(source, fields_to_date(2023, 12, 31, 23)), -1);
    EXPECT_EQ(period_by_date(source, fields_to_date(2024, 1, 1, 3)), -1);
    EXPECT_TRUE(is_non_trading(fields_to_date(2024, 3, 9, 12)));    // Saturday
    EXPECT_FALSE(is_non_trading(fields_to_date(2024, 3, 8, 12)));   // Friday
    EXPECT_FALSE(is_non_trading(fields_to_date(2024, 3, 10, 18), -7));  // Sunday evening opens Monday
}

TEST(Parameters, PositionalValuesDefaultsAndKinds) {
    const TextTable texts{};
    Declaration d("T", &texts);
    d.add_integer("N", "n", "", 7, 1, 10);
    d.add_real("Dev", "d", "", 2.0, 0, 10);
    d.add_color("clr", "c", "", Color{1, 1, 1});
    ParameterSet p(d);
    p.set_at(0, 3);
    EXPECT_EQ(std::get<int>(p.value("N")), 3);
    EXPECT_EQ(std::get<double>(p.value("Dev")), 2.0);
    p.set("Dev", 3);  // an integer for a real is taken as a real
    EXPECT_EQ(std::get<double>(p.value("Dev")), 3.0);
    EXPECT_THROW(p.set("N", 2.5), Stop);
    EXPECT_THROW(p.set("missing", 1), Stop);
    EXPECT_THROW(p.set_at(3, 1), Stop);
}

TEST(Parameters, BoundsAndAlternativesAreEnforced) {
    const TextTable texts{};
    Declaration d("T", &texts);
    d.add_integer("N", "n", "", 7, 1, 10);
    d.add_integer("P", "p", "", 7);  // no bounds
    d.add_real("Dev", "d", "", 2.0, 0.5, 5);
    d.add_choice("M", "m", "", "MVA");
    d.add_alternative("M", "simple", "", "MVA");
    d.add_alternative("M", "exponential", "", "EMA");
    ParameterSet p(d);
    for (int ok : {1, 10}) EXPECT_NO_THROW(p.set("N", ok));
    for (int bad : {0, 11}) EXPECT_THROW(p.set("N", bad), Stop);
    EXPECT_NO_THROW(p.set("P", -5));
    EXPECT_THROW(p.set("Dev", 0.4), Stop);
    EXPECT_NO_THROW(p.set("M", std::string("EMA")));
    try {
        p.set("M", std::string("SMA"));
        FAIL();
    } catch (const Stop& e) {
        EXPECT_STREQ(e.what(), "parameter M of T must be one of \"MVA\", \"EMA\", not \"SMA\"");
    }
}

// A program that sets a parameter wrongly is told what the parameter takes.
TEST(Parameters, RefusalsSayWhatIsAccepted) {
    const TextTable texts{};
    Declaration d("T", &texts);
    d.add_integer("N", "n", "", 7, 1, 10);
    d.add_real("Dev", "d", "", 2.0, 0.5, 5);
    d.add_integer("style", "s", "", 0);
    d.set_flag("style", ParameterFlag::LineStyle);
    d.add_choice("BS", "b", "", "D1");
    d.set_flag("BS", ParameterFlag::BarSize);
    d.add_boolean("On", "o", "", true);
    const std::pair<std::function<void(ParameterSet&)>, std::string> cases[] = {
        {[](ParameterSet& p) { p.set("N", 2.5); }, "parameter N of T takes a whole number from 1 to 10, not the real 2.5"},
        {[](ParameterSet& p) { p.set("Dev", std::string("x")); },
         "parameter Dev of T takes a number from 0.5 to 5, not the text \"x\""},
        {[](ParameterSet& p) { p.set("style", true); },
         "parameter style of T takes a line style (0 = solid, 1 = dash, 2 = dot, 3 = dash_dot, 4 = dash_dot_dot), not "
         "the boolean true"},
        {[](ParameterSet& p) { p.set("BS", 3); },
         "parameter BS of T takes a bar size code (t1, m1, m5, m15, m30, H1, H2, H3, H4, H6, H8, D1, W1, M1), not the "
         "integer 3"},
        {[](ParameterSet& p) { p.set("On", Color{1, 2, 3}); }, "parameter On of T takes true or false, not the colour #010203"},
        {[](ParameterSet& p) { p.set("period", 14); }, "unknown parameter period of T (it takes N, Dev, style, BS, On)"},
        {[](ParameterSet& p) { (void)p.value("period"); }, "unknown parameter period of T (it takes N, Dev, style, BS, On)"},
        {[](ParameterSet& p) { p.set_at(5, 1); }, "T takes only 5 parameters (it takes N, Dev, style, BS, On)"},
    };
    for (const auto& [set, message] : cases) {
        ParameterSet p(d);
        try {
            set(p);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const Stop& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    const Declaration none("U", &texts);
    ParameterSet empty(none);
    try {
        empty.set("N", 1);
        ADD_FAILURE();
    } catch (const Stop& e) {
        EXPECT_STREQ(e.what(), "unknown parameter N of U (it takes none)");
    }
}

}  // namespace
}  // namespace barwise
