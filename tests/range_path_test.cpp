// A full recalculation runs a module's step over runs of periods (UpdateRange);
// computing each period by itself (Update, as a newest-bar change or a
// recompute does) must give exactly the same bits. The reference is an engine
// whose modules are all driven one period at a time, as before the runs were:
// every output, colour, marker, chart object, internal series and nested
// instance must match, for each module family over a long history, over
// histories with long stretches of equal prices, and over histories shorter
// than the windows, with several parameter sets.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "host/registry.h"
#include "host/sample.h"
#include "market_summary/loader.h"
#include "tests/support.h"

namespace barwise {
namespace {

using Parameters = std::map<std::string, ParamValue>;

// The registered modules with the loop over periods of a full recalculation
// taken away: the engine then calls Update once for every period.
const std::vector<const Module*>& per_period_modules() {
    static const std::vector<Module> copies = [] {
        std::vector<Module> c;
        for (const Module* m : all_modules()) {
            Module one = *m;
            one.update_periods = nullptr;
            c.push_back(one);
        }
        return c;
    }();
    static const std::vector<const Module*> pointers = [] {
        std::vector<const Module*> p;
        for (const Module& m : copies) p.push_back(&m);
        return p;
    }();
    return pointers;
}

struct Family {
    const char* name;
    // Each indicator with its parameter sets; the first set is also run over the long history.
    std::vector<std::pair<const char*, std::vector<Parameters>>> members;
};

const std::vector<Family>& families() {
    static const std::vector<Family> f{
        {"averages",
         {{"MVA", {{{"N", 7}}, {{"N", 20}}, {{"N", 1}}}},
          {"EMA", {{{"N", 10}}, {{"N", 1}}, {{"N", 200}}}},
          {"LWMA", {{{"N", 14}}, {{"N", 1}}, {{"N", 300}}}},
          {"SMMA", {{{"N", 14}}, {{"N", 1}}}},
          {"WMA", {{{"N", 14}}, {{"N", 1}}}},
          {"TMA", {{{"N", 14}}, {{"N", 1}}, {{"N", 41}}}},
          {"KAMA", {{{"N", 14}}, {{"N", 1}}, {{"N", 2}}}},
          {"REGRESSION", {{{"N", 14}}, {{"N", 2}}, {{"N", 100}}}}}},
        {"bands",
         {{"BB", {{{"N", 20}, {"Dev", 2.0}}, {{"N", 5}, {"Dev", 1.5}, {"HideAve", true}}, {{"N", 1}}}},
          {"BB_PERCENTAGES", {{{"N", 20}}, {{"N", 1}}, {{"N", 64}, {"Dev", 0.5}}}},
          {"DNC", {{{"N", 20}}, {{"N", 5}, {"AC", false}, {"SM", true}}, {{"N", 1}, {"SM", true}}}}}},
        {"momentum",
         {{"RSI", {{{"N", 14}}, {{"N", 2}}}},
          {"CMO", {{{"P", 9}}, {{"P", 1}}, {{"P", 50}}}},
          {"ROC", {{{"N", 14}}, {{"N", 2}}}},
          {"RLW", {{{"N", 14}}, {{"N", 2}}}},
          {"OSC", {{{"M", 7}, {"N", 14}}, {{"M", 30}, {"N", 3}}, {{"M", 2}, {"N", 2}}}}}},
        {"adaptive averages",
         {{"VIDYA", {{}, {{"P", 2}}, {{"P", 40}}}},
          {"ARSI", {{}, {{"N", 2}}}},
          {"TSI", {{}, {{"N", 2}, {"M", 3}}}}}},
        {"MACD family",
         {{"MACD", {{{"SN", 12}, {"LN", 26}, {"IN", 9}}, {{"SN", 2}, {"LN", 3}, {"IN", 2}}}},
          {"TMACD", {{}, {{"SN", 2}, {"LN", 5}}}}}},
        {"SAR", {{"SAR", {{}, {{"Step", 0.05}, {"Max", 0.5}}}}}},
        {"envelopes and averages summed anew",
         {{"MAE", {{}, {{"N", 1}}, {{"N", 30}, {"Upper", 2.0}}}},
          {"PPMA", {{}, {{"N", 1}}}},
          {"KRI", {{}, {{"N", 2}}}},
          {"MD", {{}, {{"N", 2}}}}}},
        {"candles and the cloud",
         {{"HA", {{}}},
          {"ICH", {{}, {{"X", 2}, {"Y", 3}, {"Z", 5}}}},
          {"OBOS", {{}, {{"PERIOD", 1}}, {{"PERIOD", 30}}}}}},
        {"volume",
         {{"OBV", {{}}},
          {"AD", {{}, {{"Method", std::string("CS")}}, {{"Method", std::string("TS")}}}},
          {"CHO", {{}, {{"FastN", 2}, {"SlowN", 5}}}},
          {"CMF", {{}, {{"N", 2}}}},
          {"ASI", {{}}}}},
        {"alligator and waves",
         {{"ALLIGATOR", {{}, {{"MTH", std::string("EMA")}}}},
          {"GATOR", {{}, {{"MTH", std::string("LWMA")}}}},
          {"EWO", {{}, {{"FastN", 2}, {"SlowN", 3}, {"Method", std::string("EMA")}}}},
          {"EW", {{}, {{"Trigger", 30}, {"Period", 5}}}},
          {"EWN", {{}, {{"Trigger", 30}, {"Period", 5}}, {{"FastN", 2}, {"SlowN", 3}}}}}},
        {"awesome oscillators", {{"AO", {{}, {{"FM", 2}, {"SM", 3}}}}, {"AC", {{}, {{"FM", 2}, {"SM", 4}, {"M", 2}}}}}},
        {"stochastics",
         {{"SFK", {{{"K", 5}, {"D", 3}}, {{"K", 2}, {"D", 2}}}},
          {"SSD", {{{"K", 5}, {"SD", 3}, {"D", 3}}, {{"K", 14}, {"SD", 2}, {"D", 9}}}},
          {"STOCHASTIC",
           {{{"K", 5}, {"SD", 3}, {"D", 3}},
            {{"MVAT_K", std::string("EMA")}, {"MVAT_D", std::string("EMA")}},
            {{"K", 9}, {"SD", 4}, {"MVAT_K", std::string("FS")}, {"MVAT_D", std::string("MVA")}},
            {{"K", 14}, {"SD", 2}, {"D", 5}, {"MVAT_K", std::string("FS")}, {"MVAT_D", std::string("EMA")}},
            {{"K", 3}, {"SD", 7}, {"D", 2}, {"MVAT_K", std::string("MVA")}, {"MVAT_D", std::string("EMA")}},
            {{"K", 21}, {"SD", 5}, {"D", 11}, {"MVAT_K", std::string("EMA")}, {"MVAT_D", std::string("MVA")}},
            {{"K", 2}, {"SD", 2}, {"D", 2}, {"MVAT_K", std::string("FS")}}}}}},
        {"CCI", {{"CCI", {{{"N", 14}}, {{"N", 2}}, {{"N", 50}}}}}},
        {"trend strength",
         {{"DMI", {{{"N", 14}}, {{"N", 1}}}},
          {"ADX", {{{"N", 14}}, {{"N", 2}}}},
          {"ATR", {{{"N", 14}}, {{"N", 2}}}},
          {"AROON", {{{"N", 25}}, {{"N", 3}}}}}},
    };
    return f;
}

// Bars whose close stays put for long stretches (a window of equal values
// has exact sums and averages) and whose range is 0 at times (the stochastics'
// neutral 50, a percent range of 0).
std::shared_ptr<PriceData> with_flat_stretches(int count) {
    auto sample = sample_bars(count, 9);
    auto data = PriceData::bars(sample->info(), true);
    for (int p = 0; p < count; ++p) {
        Bar b{sample->date(p), sample->open()[p], sample->high()[p], sample->low()[p], sample->close()[p],
              sample->volume()[p]};
        const int phase = p % 1500;
        if (phase >= 300 && phase < 700) {  // flat: the bar of the stretch's start, again and again
            const int q = p - (phase - 300);
            b = Bar{b.date, sample->close()[q], sample->close()[q], sample->close()[q], sample->close()[q], 10};
        }
        data->append(b);
    }
    return data;
}

// The module over the data in both engines, recalculated, compared.
void expect_same_as_per_period(const char* id, const Parameters& parameters, std::shared_ptr<PriceData> data,
                               const std::string& what) {
    Engine runs;
    Engine periods(nullptr, per_period_modules());
    HostedInstance& a = runs.create(id, data, parameters);
    HostedInstance& b = periods.create(id, data, parameters);
    ASSERT_EQ(a.stopped(), b.stopped()) << what;
    EXPECT_EQ(a.recalculate(), b.recalculate()) << what;
    runs.loop().run_posted();
    periods.loop().run_posted();
    EXPECT_EQ(a.stop_message(), b.stop_message()) << what;
    // Every case here computes: a stop would compare nothing.
    EXPECT_FALSE(a.stopped()) << what << ": " << a.stop_message();
    testing::expect_same_instance(a, b, what);
    // A second recalculation, over what the first one left (modules that
    // rewrite every period are not cleared first).
    EXPECT_EQ(a.recalculate(), b.recalculate()) << what;
    testing::expect_same_instance(a, b, what + ", recalculated again");
}

std::string describe(const char* id, const Parameters& parameters) {
    std::string s = id;
    for (const auto& [k, v] : parameters) {
        s += " " + k + "=";
        if (auto i = std::get_if<int>(&v)) s += std::to_string(*i);
        else if (auto d = std::get_if<double>(&v)) s += std::to_string(*d);
        else if (auto b = std::get_if<bool>(&v)) s += *b ? "true" : "false";
        else if (auto t = std::get_if<std::string>(&v)) s += *t;
    }
    return s;
}

class RangePath : public ::testing::TestWithParam<Family> {};

TEST_P(RangePath, AFullRecalculationOverAMillionBarsGivesThePerPeriodBits) {
    static const auto long_history = sample_bars(1'000'000, 5);
    for (const auto& [id, sets] : GetParam().members)
        expect_same_as_per_period(id, sets.front(), long_history, describe(id, sets.front()) + " over 1,000,000 bars");
}

TEST_P(RangePath, EveryParameterSetGivesThePerPeriodBitsOverFlatStretches) {
    // Long enough for several runs, re-sums and checkpoints; flat for 400 bars in every 1,500.
    static const auto flat = with_flat_stretches(7'000);
    for (const auto& [id, sets] : GetParam().members)
        for (const Parameters& parameters : sets)
            expect_same_as_per_period(id, parameters, flat, describe(id, parameters) + " over flat stretches");
}

TEST_P(RangePath, HistoriesShorterThanTheWindowsGiveThePerPeriodBits) {
    for (int bars : {0, 1, 2, 3, 13, 40})
        for (const auto& [id, sets] : GetParam().members)
            for (const Parameters& parameters : sets)
                expect_same_as_per_period(id, parameters, sample_bars(bars, 3),
                                          describe(id, parameters) + " over " + std::to_string(bars) + " bars");
}

INSTANTIATE_TEST_SUITE_P(Families, RangePath, ::testing::ValuesIn(families()),
                         [](const ::testing::TestParamInfo<Family>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) name += std::isalnum(*c) ? *c : '_';
                             return name;
                         });

TEST(RangePath, EveryOtherModuleGivesThePerPeriodBitsAtItsDefaults) {
    // Whatever joins the runs later is held to the same, over a history longer than a run.
    const auto data = sample_bars(5'000, 21);
    for (const Module* module : all_modules()) {
        if (reads_server_data(*module)) continue;
        expect_same_as_per_period(std::string(module->identifier).c_str(), {}, data, std::string(module->identifier));
    }
}

TEST(RangePath, AWindowOfEqualValuesWhereverItEndsGivesThePerPeriodBits) {
    // BB's run looks ahead, eight periods at a time, for the next value equal
    // to the one before it, and computes the periods up to it without counting
    // equal values; the other windows count them period by period. Both ways
    // meet equal values here: prices that never repeat, but for a pair of equal
    // neighbours at every place in the blocks it looks at and around the runs'
    // and re-sums' boundaries (a window of 2 equal values there), and a third
    // equal value after every other pair (a window of 3).
    std::vector<double> prices;
    for (int i = 0; i < 4200; ++i) prices.push_back(1 + 0.001 * i + 0.0001 * ((i * 7919) % 13));
    std::vector<int> pairs = {1, 2, 31, 32, 33, 1023, 1024, 1025, 2047, 2048, 4095};
    for (int o = 0; o < 40; ++o) pairs.push_back(100 * o + o % 32 + 3);
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const int q = pairs[k];
        prices[q] = prices[q - 1];
        if (k % 2 == 1) prices[q + 1] = prices[q];
    }
    const auto data = testing::ticks(prices);
    for (const char* id : {"MVA", "LWMA", "REGRESSION", "TMA", "BB", "BB_PERCENTAGES"})
        for (int n : {1, 2, 3})
            if (n > 1 || std::string(id) != "REGRESSION")  // a line needs two points
                expect_same_as_per_period(id, {{"N", n}}, data, std::string(id) + " N=" + std::to_string(n));
}

TEST(RangePath, ANonFiniteValueStopsTheInstanceAsThePerPeriodPathDoes) {
    // A rate of change from a price near the smallest double overflows: the
    // run must not leave the infinity in the series, and must stop with the
    // message and the values of the period-by-period path.
    std::vector<double> prices;
    for (int i = 0; i < 3000; ++i) prices.push_back(1 + i % 7);
    prices[2500] = 1e-300;
    prices[2502] = 1e100;  // the largest a price may be
    auto data = testing::ticks(prices);
    Engine runs;
    Engine periods(nullptr, per_period_modules());
    HostedInstance& a = runs.create("ROC", data, {{"N", 2}});
    HostedInstance& b = periods.create("ROC", data, {{"N", 2}});
    EXPECT_FALSE(a.recalculate());
    EXPECT_FALSE(b.recalculate());
    EXPECT_EQ(a.stop_message(), "non-finite value inf at period 2502 of the series ROC(X, 2)");
    EXPECT_EQ(a.stop_message(), b.stop_message());
    for (int p = 0; p < a.main().size(); ++p) EXPECT_FALSE(std::isinf(a.main()[p])) << p;
    testing::expect_same_instance(a, b, "ROC stopped");
}

}  // namespace
}  // namespace barwise
