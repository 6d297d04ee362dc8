// The running windows of framework/windows.h against the direct window
// formulas of framework/series_math.h, which stay the reference: close over a
// million periods of a random walk and of a trend, exact where the window holds
// equal values, and a live feed ending bit for bit where a batch run does.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/windows.h"
#include "tests/support.h"

namespace barwise {
namespace {

const TextTable kNoTexts{{"name", "windows"}, {"description", "windows"}};

// Every window of the last N prices, one output each. With FROM, the last
// period of the first pass asks for a recompute from FROM, and the values the
// windows read move by MOVE from FROM on in that recompute: the windows must
// then rebuild their state before FROM from wherever they stand.
class Windows final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OwnPane, "");
        d.add_integer("N", "n", "", 20);
        d.add_integer("FROM", "from", "", -1, -1, 10'000'000);
        d.add_integer("MOVE", "move", "", 0, -1000, 1000);
    }
    void Prepare(bool) override {
        const int n = param_int("N");
        from_ = param_int("FROM");
        move_ = param_int("MOVE");
        price_ = &this->price();
        set_name("WINDOWS(" + std::to_string(n) + ")");
        input_ = &create_internal(price_->first_period());
        const int first = price_->first_period() + n - 1;
        for (const char* id : {"SUM", "AVERAGE", "MEAN", "DEVIATION", "LWMA", "REGRESSION", "LOW", "LOW_AT", "HIGH",
                               "HIGH_AT", "LOWEST", "HIGHEST"})
            out_.push_back(&create_output(id, DrawKind::Line, id, id, Color{}, first));
        sum_ = WindowSum(context(), *input_, n, first);
        average_ = WindowSum(context(), *input_, n, first);
        moments_ = WindowMoments(context(), *input_, n, first);
        weighted_ = WeightedWindowSum(context(), *input_, n, first);
        // A second weighted window, so that each of its two values has a state of its own.
        regression_ = WeightedWindowSum(context(), *input_, n, first);
        low_ = WindowExtreme<ExtremeKind::Lowest>(context(), *input_, n, first, ExtremePeriods::Kept);
        high_ = WindowExtreme<ExtremeKind::Highest>(context(), *input_, n, first, ExtremePeriods::Kept);
        lowest_ = WindowExtreme<ExtremeKind::Lowest>(context(), *input_, n, first, ExtremePeriods::NotKept);
        highest_ = WindowExtreme<ExtremeKind::Highest>(context(), *input_, n, first, ExtremePeriods::NotKept);
    }
    void Update(int p, UpdateMode) override {
        input_->set(p, (*price_)[p] + (recomputing_ && p >= from_ ? move_ : 0));
        if (p >= out_[0]->first_period()) update_outputs(p);
        if (from_ >= 0 && !recomputing_ && p == price_->size() - 1) {
            recomputing_ = true;
            request_recompute(from_);
        }
    }

private:
    void update_outputs(int p) {
        out_[0]->set(p, sum_.sum(p));
        out_[1]->set(p, average_.average(p));
        const auto [mean, deviation] = moments_.update(p);
        out_[2]->set(p, mean);
        out_[3]->set(p, deviation);
        out_[4]->set(p, weighted_.linear_weighted_average(p));
        out_[5]->set(p, regression_.regression_value(p));
        const Extreme low = low_.update(p), high = high_.update(p);
        out_[6]->set(p, low.value);
        out_[7]->set(p, low.period);
        out_[8]->set(p, high.value);
        out_[9]->set(p, high.period);
        out_[10]->set(p, lowest_.update(p).value);
        out_[11]->set(p, highest_.update(p).value);
    }

    int from_ = -1, move_ = 0;
    bool recomputing_ = false;
    const Series* price_ = nullptr;
    Series* input_ = nullptr;  // the price, moved from FROM on in the recompute
    std::vector<OutputSeries*> out_;
    WindowSum sum_, average_;
    WindowMoments moments_;
    WeightedWindowSum weighted_, regression_;
    WindowExtreme<ExtremeKind::Lowest> low_, lowest_;  // with their periods and without
    WindowExtreme<ExtremeKind::Highest> high_, highest_;
};

const Module kWindows = make_module<Windows>("WINDOWS", kNoTexts);

HostedInstance& windows(Engine& engine, std::shared_ptr<PriceData> data, int n, int from = -1, int move = 0) {
    HostedInstance& in = engine.create("WINDOWS", std::move(data), {{"N", n}, {"FROM", from}, {"MOVE", move}});
    EXPECT_TRUE(in.recalculate()) << in.stop_message();
    return in;
}

std::vector<double> random_walk(int count, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> step(-0.5, 0.5);
    std::vector<double> x{100};
    while (static_cast<int>(x.size()) < count) x.push_back(x.back() + step(random));
    return x;
}

// A steady rise with a small wobble: the anchor of the sums of squares must follow it.
std::vector<double> trend(int count) {
    std::vector<double> x;
    for (int p = 0; p < count; ++p) x.push_back(50 + 0.01 * p + 0.001 * std::sin(p));
    return x;
}

// Within 1e-10 of the reference, relative, or absolute where the reference is near 0.
bool within_tolerance(double got, double reference) {
    return std::fabs(got - reference) <= 1e-10 * std::max(std::fabs(reference), 1.0);
}

// Every output against its direct formula at every period; exact for the extremes.
void expect_reference_values(const std::vector<double>& prices, int n, const char* what) {
    Engine engine(nullptr, {&kWindows});
    auto data = testing::ticks(prices);
    HostedInstance& in = windows(engine, data, n);
    const Series& x = data->tick();
    int failures = 0;
    auto check = [&](const char* id, int p, double got, double reference, bool exact) {
        if (exact ? got == reference : within_tolerance(got, reference)) return;
        if (++failures <= 5)
            ADD_FAILURE() << what << " N=" << n << " " << id << " at " << p << ": " << got << " vs " << reference;
    };
    for (int p = n - 1; p < x.size(); ++p) {
        const Range r = last_n(p, n);
        const MinMax extremes = min_max(x, r);
        check("SUM", p, in.output("SUM")[p], sum(x, r), false);
        check("AVERAGE", p, in.output("AVERAGE")[p], average(x, r), false);
        check("MEAN", p, in.output("MEAN")[p], average(x, r), false);
        check("DEVIATION", p, in.output("DEVIATION")[p], standard_deviation(x, r), false);
        check("LWMA", p, in.output("LWMA")[p], linear_weighted_average(x, r), false);
        if (n > 1) check("REGRESSION", p, in.output("REGRESSION")[p], linear_regression_value(x, r), false);
        check("LOW", p, in.output("LOW")[p], extremes.min.value, true);
        check("LOW_AT", p, in.output("LOW_AT")[p], extremes.min.period, true);
        check("HIGH", p, in.output("HIGH")[p], extremes.max.value, true);
        check("HIGH_AT", p, in.output("HIGH_AT")[p], extremes.max.period, true);
        check("LOWEST", p, in.output("LOWEST")[p], extremes.min.value, true);
        check("HIGHEST", p, in.output("HIGHEST")[p], extremes.max.value, true);
    }
    EXPECT_EQ(failures, 0) << what << " N=" << n;
}

TEST(Windows, MatchTheDirectFormulasOverAMillionPeriods) {
    expect_reference_values(random_walk(1'000'000, 1), 20, "random walk");
    expect_reference_values(trend(1'000'000), 20, "trend");
}

TEST(Windows, MatchTheDirectFormulasForShortAndLongWindows) {
    // N = 1 and 2 at the edge, 1500 longer than the re-sum interval.
    for (int n : {1, 2, 7, 1500}) {
        expect_reference_values(random_walk(30'000, n), n, "random walk");
        expect_reference_values(trend(30'000), n, "trend");
    }
}

TEST(Windows, TiesGiveTheEarliestPeriod) {
    // Values from {1, 2, 3}: most windows hold their extreme more than once.
    std::mt19937_64 random(5);
    std::vector<double> prices;
    for (int p = 0; p < 5000; ++p) prices.push_back(1 + static_cast<double>(random() % 3));
    for (int n : {1, 2, 3, 5, 8}) expect_reference_values(prices, n, "ties");
}

TEST(Windows, EqualValuesAreExact) {
    // Runs of values that no sum of them gives back exactly, between random ones.
    std::vector<double> prices = random_walk(40, 3);
    for (double v : {0.1, 1.0 / 3, 0.0, 123456.789, 0.7}) {
        prices.insert(prices.end(), 30, v);
        const auto walk = random_walk(25, static_cast<unsigned>(prices.size()));
        prices.insert(prices.end(), walk.begin(), walk.end());
    }
    const int n = 7;
    Engine engine(nullptr, {&kWindows});
    HostedInstance& in = windows(engine, testing::ticks(prices), n);
    int equal_windows = 0;
    for (int p = n - 1; p < static_cast<int>(prices.size()); ++p) {
        const double v = prices[static_cast<std::size_t>(p)];
        bool equal = true;
        for (int i = p - n + 1; i <= p; ++i) equal = equal && prices[static_cast<std::size_t>(i)] == v;
        if (!equal) continue;
        ++equal_windows;
        EXPECT_EQ(in.output("AVERAGE")[p], v) << p;
        EXPECT_EQ(in.output("MEAN")[p], v) << p;
        EXPECT_EQ(in.output("DEVIATION")[p], 0.0) << p;
        EXPECT_EQ(in.output("LWMA")[p], v) << p;
        EXPECT_EQ(in.output("REGRESSION")[p], v) << p;
        EXPECT_EQ(in.output("SUM")[p], n * v) << p;
    }
    EXPECT_EQ(equal_windows, 5 * (30 - n + 1));
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Every output and internal series of two instances, bit for bit.
void expect_same_series(const HostedInstance& a, const HostedInstance& b, const std::string& what) {
    auto all_series = [](const HostedInstance& in) {
        std::vector<const Series*> series;
        for (const auto& s : in.outputs()) series.push_back(s.get());
        for (const auto& s : in.internals()) series.push_back(s.get());
        return series;
    };
    const auto x = all_series(a), y = all_series(b);
    ASSERT_EQ(x.size(), y.size()) << what;
    for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(x[i]->size(), y[i]->size()) << what << " series " << i;
        for (int p = 0; p < x[i]->size(); ++p)
            ASSERT_TRUE(same_bits((*x[i])[p], (*y[i])[p]))
                << what << " series " << i << " at " << p << ": " << (*x[i])[p] << " vs " << (*y[i])[p];
    }
}

TEST(Windows, ALiveFeedEndsWhereABatchRunDoes) {
    // Past the re-sum interval and several anchor intervals and blocks; each
    // newest value changes three times before it settles.
    const auto prices = random_walk(3000, 9);
    for (int n : {3, 64}) {
        Engine engine(nullptr, {&kWindows});
        HostedInstance& batch = windows(engine, testing::ticks(prices), n);
        auto live = PriceData::ticks(SourceInfo{});
        HostedInstance& stream = windows(engine, live, n);
        for (std::size_t p = 0; p < prices.size(); ++p) {
            live->append_tick(45000 + static_cast<double>(p), prices[p] + 5);
            ASSERT_TRUE(stream.new_period()) << stream.stop_message();
            for (double v : {prices[p] - 3, prices[p] + 0.25, prices[p]}) {
                live->change_last(Bar{live->date(live->size() - 1), v, v, v, v, 0});
                ASSERT_TRUE(stream.last_period_changed()) << stream.stop_message();
            }
        }
        expect_same_series(batch, stream, "N=" + std::to_string(n));
    }
}


TEST(Windows, ManyChangesOfTheNewestValueThenANewOneEndWhereABatchRunDoes) {
    // Forty changes, the last one back to the value itself, at the periods around
    // a re-sum, an anchor of the squares and the start of a block of extremes.
    const auto prices = random_walk(2100, 13);
    const std::vector<int> busy = {1022, 1023, 1024, 1025, 2047, 2048, 2049};
    for (int n : {3, 32, 100}) {
        Engine engine(nullptr, {&kWindows});
        HostedInstance& batch = windows(engine, testing::ticks(prices), n);
        auto live = PriceData::ticks(SourceInfo{});
        HostedInstance& stream = windows(engine, live, n);
        std::mt19937_64 random(static_cast<unsigned>(n));
        std::uniform_real_distribution<double> jump(-2, 2);
        for (std::size_t p = 0; p < prices.size(); ++p) {
            live->append_tick(45000 + static_cast<double>(p), prices[p]);
            ASSERT_TRUE(stream.new_period()) << stream.stop_message();
            const bool many = std::find(busy.begin(), busy.end(), static_cast<int>(p)) != busy.end() ||
                              static_cast<int>(p) % n == 0 || static_cast<int>(p) % n == n - 1;
            for (int change = 0; many && change < 40; ++change) {
                const double v = change == 39 ? prices[p] : prices[p] + jump(random);
                live->change_last(Bar{live->date(live->size() - 1), v, v, v, v, 0});
                ASSERT_TRUE(stream.last_period_changed()) << stream.stop_message();
            }
        }
        expect_same_series(batch, stream, "N=" + std::to_string(n));
    }
}

TEST(Windows, ARecomputeFromAnEarlierPeriodGivesTheSequentialValues) {
    // After a whole pass the windows stand at the last period; the recompute then
    // starts elsewhere, with the values moved from its first period on, and must
    // end bit for bit where one pass over the moved values does. The periods:
    // the first window, just before, at and after re-sums (every 1024) and the
    // anchors of the squares (every 32, 64 or 128 here), inside a block of
    // extremes and at its first and last period, and the newest period.
    const int size = 3000;
    const auto prices = random_walk(size, 21);
    for (int n : {3, 20, 64, 100}) {
        std::vector<int> froms = {n - 1, n, 1023, 1024, 1025, 2047, 2048, 2049, 1500, size - 2, size - 1};
        for (int block : {5, 17}) froms.insert(froms.end(), {block * n, block * n + n / 2, block * n + n - 1});
        for (int from : froms) {
            for (int move : {0, 3}) {
                std::vector<double> moved = prices;
                for (int p = from; p < size; ++p) moved[static_cast<std::size_t>(p)] += move;
                Engine engine(nullptr, {&kWindows});
                HostedInstance& sequential = windows(engine, testing::ticks(moved), n);
                HostedInstance& recomputed = windows(engine, testing::ticks(prices), n, from, move);
                expect_same_series(sequential, recomputed,
                                   "N=" + std::to_string(n) + " from " + std::to_string(from) + " moved by " +
                                       std::to_string(move));
            }
        }
    }
}


// A range whose first window begins before the first period it may read:
// refused where it is made, so that the instance stops rather than reads there.
class EarlyRange final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OwnPane, "");
        d.add_integer("N", "n", "", 5);
        d.add_integer("EARLY", "periods too early", "", 0, 0, 100);
    }
    void Prepare(bool) override {
        const int n = param_int("N");
        const int first = source().first_period() + n - 1 - param_int("EARLY");
        out_ = &create_output("LOW", DrawKind::Line, "LOW", "LOW", Color{}, first);
        range_ = WindowRange(context(), source(), n, first);
    }
    void Update(int p, UpdateMode) override {
        if (p >= out_->first_period()) out_->set(p, range_.update(p).min.value);
    }

private:
    OutputSeries* out_ = nullptr;
    WindowRange range_;
};

const Module kEarlyRange = make_module<EarlyRange>("EARLY_RANGE", kNoTexts);

TEST(Windows, ARangeThatBeginsBeforeItsSourceIsRefused) {
    for (const auto& [n, early, refused] : {std::tuple{5, 0, false}, {5, 1, true}, {1, 0, false}, {1, 1, true},
                                            {40, 39, true}}) {
        SCOPED_TRACE("N=" + std::to_string(n) + ", " + std::to_string(early) + " too early");
        Engine engine(nullptr, {&kEarlyRange});
        HostedInstance& in =
            engine.create("EARLY_RANGE", testing::ticks(random_walk(50, 3)), {{"N", n}, {"EARLY", early}});
        EXPECT_EQ(in.stopped(), refused) << in.stop_message();
        if (refused) {
            EXPECT_NE(in.stop_message().find("begins before the first period"), std::string::npos);
        } else {
            EXPECT_TRUE(in.recalculate()) << in.stop_message();
        }
    }
}

}  // namespace
}  // namespace barwise
