// The host engine: how it drives updates, nests instances, fires timers and
// stops instances, shown with small modules of the tests' own.
#include <gtest/gtest.h>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/series_math.h"
#include "host/registry.h"
#include "tests/support.h"

namespace barwise {
namespace {

const TextTable kNoTexts{{"name", "test"}, {"description", "test"}};

struct Call {
    int period;
    UpdateMode mode;
    friend bool operator==(const Call&, const Call&) = default;
};
std::vector<Call>* g_calls = nullptr;

// Records every Update and writes the price.
class Probe final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OwnPane, "");
        d.add_integer("N", "n", "", 1);
    }
    void Prepare(bool) override {
        set_name(instance_name(identifier(), ",", {price().name()}));
        out_ = &create_output("P", DrawKind::Line, name(), "P", Color{}, price().first_period());
    }
    void Update(int p, UpdateMode mode) override {
        if (g_calls) g_calls->push_back({p, mode});
        out_->set(p, price()[p]);
    }

private:
    OutputSeries* out_ = nullptr;
};

// Writes the price doubled into an internal series at every period, nests an
// MVA of 3 over it and updates the MVA only at every fifth period, where it
// reads it.
class SparseOwner final : public Instance {
public:
    static void Init(Declaration& d) { declare_identity(d, SourceKind::Tick, Placement::OwnPane, ""); }
    void Prepare(bool) override {
        set_name("SPARSE(X)");
        doubled_ = &create_internal(price().first_period());
        mva_ = &create_nested("MVA", *doubled_, {3});
        out_ = &create_output("S", DrawKind::Line, name(), "S", Color{}, mva_->main().first_period());
    }
    void Update(int p, UpdateMode mode) override {
        doubled_->set(p, 2 * price()[p]);
        if (p < out_->first_period() || p % 5 != 0) return;
        mva_->update(p, mode);
        out_->set(p, mva_->main()[p]);
    }
private:
    NestedIndicator* mva_ = nullptr;
    Series* doubled_ = nullptr;
    OutputSeries* out_ = nullptr;
};

// Nests a probe and reads it at every period, or only at every Every-th, in its own mode.
class ProbeOwner final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OwnPane, "");
        d.add_integer("Every", "every", "", 1);
    }
    void Prepare(bool) override {
        set_name("OWNER(X)");
        every_ = param_int("Every");
        probe_ = &create_nested("PROBE", source());
        out_ = &create_output("O", DrawKind::Line, name(), "O", Color{}, 0);
    }
    void Update(int p, UpdateMode mode) override {
        if (p % every_ != 0) return;
        probe_->update(p, mode);
        out_->set(p, probe_->main()[p] + 1);
    }

private:
    int every_ = 1;
    NestedIndicator* probe_ = nullptr;
    OutputSeries* out_ = nullptr;
};

// Adds an offset that a timer raises; the timer asks for a recompute from period 2.
class Timed final : public Instance {
public:
    static void Init(Declaration& d) { declare_identity(d, SourceKind::Tick, Placement::OwnPane, ""); }
    void Prepare(bool) override {
        set_name("TIMED(X)");
        out_ = &create_output("T", DrawKind::Line, name(), "T", Color{}, 0);
        timer_ = start_timer(7, 5);
    }
    void Update(int p, UpdateMode) override { out_->set(p, price()[p] + offset_); }
    bool AsyncOperationFinished(int cookie, bool, const std::string&) override {
        if (cookie != 7) return false;
        offset_ += 100;
        if (offset_ >= 300) fail("offset too large");
        request_recompute(2);
        return true;
    }
    void ReleaseInstance() override { stop_timer(timer_); }

private:
    OutputSeries* out_ = nullptr;
    double offset_ = 0;
    int timer_ = 0;
};

// Nests TIMED and shows it plus one at every period.
class TimedOwner final : public Instance {
public:
    static void Init(Declaration& d) { declare_identity(d, SourceKind::Tick, Placement::OwnPane, ""); }
    void Prepare(bool) override {
        set_name("TIMED_OWNER(X)");
        timed_ = &create_nested("TIMED", source());
        out_ = &create_output("O", DrawKind::Line, name(), "O", Color{}, 0);
    }
    void Update(int p, UpdateMode mode) override {
        timed_->update(p, mode);
        out_->set(p, timed_->main()[p] + 1);
    }

private:
    NestedIndicator* timed_ = nullptr;
    OutputSeries* out_ = nullptr;
};

// Fails the way modules do.
class Failing final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OwnPane, "");
        d.add_integer("Mode", "m", "", 0);
    }
    void Prepare(bool) override {
        set_name("FAIL(X)");
        mode_ = param_int("Mode");
        if (mode_ == 0) fail_with("description");
        if (mode_ == 1) create_nested("NO_SUCH", source());
        out_ = &create_output("F", DrawKind::Line, name(), "F", Color{}, 0);
    }
    void Update(int p, UpdateMode) override {
        if (mode_ == 2 && p == 3) fail("stopped at 3");
        out_->set(p, mode_ == 3 && p == 2 ? 1.0 / (p - 2.0) : p);
    }

private:
    int mode_ = 0;
    OutputSeries* out_ = nullptr;
};

// Writes the price only at periods its background data has reached (a load
// still in flight leaves the rest without a value).
int g_arrived_to = 0;
class Arriving final : public Instance {
public:
    static void Init(Declaration& d) { declare_identity(d, SourceKind::Tick, Placement::OwnPane, ""); }
    void Prepare(bool) override {
        set_name("ARRIVING(X)");
        out_ = &create_output("A", DrawKind::Line, name(), "A", Color{}, 0);
    }
    void Update(int p, UpdateMode) override {
        if (p <= g_arrived_to) out_->set(p, price()[p]);
    }

private:
    OutputSeries* out_ = nullptr;
};

// Adds an offset that a timer raises, and asks in that one callback for two
// recomputes, from First and then from Second.
class TwoRequests final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Tick, Placement::OwnPane, "");
        d.add_integer("First", "first", "", 3);
        d.add_integer("Second", "second", "", 1);
    }
    void Prepare(bool) override {
        set_name("TWICE(X)");
        out_ = &create_output("W", DrawKind::Line, name(), "W", Color{}, 0);
        start_timer(1, 1);
    }
    void Update(int p, UpdateMode) override { out_->set(p, price()[p] + offset_); }
    bool AsyncOperationFinished(int, bool, const std::string&) override {
        if (offset_ > 0) return false;
        offset_ = 100;
        request_recompute(param_int("First"));
        request_recompute(param_int("Second"));
        return true;
    }

private:
    OutputSeries* out_ = nullptr;
    double offset_ = 0;
};

// Creates its nested probe and its second output only at its first update,
// brings the probe up on new periods and recalculations but not on a change
// of the newest period, and marks a break on the second output wherever the
// price is above 10.
class Late final : public Instance {
public:
    static void Init(Declaration& d) { declare_identity(d, SourceKind::Tick, Placement::OwnPane, ""); }
    void Prepare(bool) override {
        set_name("LATE(X)");
        out_ = &create_output("L", DrawKind::Line, name(), "L", Color{}, 0);
    }
    void Update(int p, UpdateMode mode) override {
        if (!probe_) {
            probe_ = &create_nested("PROBE", source());
            marks_ = &create_output("M", DrawKind::Line, name() + ".M", "M", Color{}, 0);
        }
        marks_->set(p, price()[p]);
        if (price()[p] > 10) marks_->mark_break(p);
        if (mode == UpdateMode::LastPeriodChange) return;
        probe_->update(p, mode);
        out_->set(p, probe_->main()[p]);
    }

private:
    NestedIndicator* probe_ = nullptr;
    OutputSeries* out_ = nullptr;
    OutputSeries* marks_ = nullptr;
};

const Module kProbe = make_module<Probe>("PROBE", kNoTexts);
const Module kArriving = make_module<Arriving>("ARRIVING", kNoTexts);
const Module kTwoRequests = make_module<TwoRequests>("TWICE", kNoTexts);
const Module kSparse = make_module<SparseOwner>("SPARSE", kNoTexts);
const Module kOwner = make_module<ProbeOwner>("OWNER", kNoTexts);
const Module kTimed = make_module<Timed>("TIMED", kNoTexts);
const Module kFailing = make_module<Failing>("FAIL", kNoTexts);
const Module kLate = make_module<Late>("LATE", kNoTexts);
const Module kTimedOwner = make_module<TimedOwner>("TIMED_OWNER", kNoTexts);

std::vector<const Module*> test_modules() {
    std::vector<const Module*> modules = all_modules();
    for (const Module* m : {&kProbe, &kSparse, &kOwner, &kTimed, &kFailing, &kArriving, &kTwoRequests, &kLate,
                            &kTimedOwner})
        modules.push_back(m);
    return modules;
}

class EngineTest : public ::testing::Test {
protected:
    EngineTest() : engine(std::make_unique<ManualClock>(), test_modules()) { g_calls = &calls; }
    ~EngineTest() override { g_calls = nullptr; }
    std::vector<Call> calls;
    Engine engine;
};

constexpr auto kFull = UpdateMode::FullRecalculation;

TEST_F(EngineTest, DrivesTheThreeUpdateModes) {
    auto data = testing::ticks({1, 2, 3});
    HostedInstance& in = engine.create("PROBE", data);
    in.recalculate();
    EXPECT_EQ(calls, (std::vector<Call>{{0, kFull}, {1, kFull}, {2, kFull}}));
    calls.clear();
    const double next = data->date(2) + 1;
    data->append_tick(next, 4);
    in.new_period();
    data->change_last(Bar{next, 5, 5, 5, 5, 0});
    in.last_period_changed();
    EXPECT_EQ(calls, (std::vector<Call>{{3, UpdateMode::NewPeriod}, {3, UpdateMode::LastPeriodChange}}));
    EXPECT_EQ(in.main()[3], 5);
}

TEST_F(EngineTest, ANewPeriodCallAfterSeveralAppendedPeriodsComputesEachOfThem) {
    // A caller that appends a batch of bars, then says so once.
    auto data = testing::ticks({1, 2});
    HostedInstance& in = engine.create("PROBE", data);
    in.recalculate();
    calls.clear();
    for (double price : {3, 4, 5}) data->append_tick(data->date(data->size() - 1) + 1, price);
    in.new_period();
    constexpr auto kNew = UpdateMode::NewPeriod;
    EXPECT_EQ(calls, (std::vector<Call>{{2, kNew}, {3, kNew}, {4, kNew}}));
    EXPECT_EQ(testing::values(in.main()), (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST_F(EngineTest, ANestedInstanceCatchesUpOnSkippedPeriodsInAFullRecalculation) {
    // The owner brings its probe up at periods 0, 3, 6, ...: a new period 6 after
    // 4 and 5 were skipped computes those as a recalculation, then 6 as new.
    auto data = testing::ticks({1, 2, 3, 4});
    HostedInstance& in = engine.create("OWNER", data, {{"Every", 3}});
    in.recalculate();
    calls.clear();
    for (double price : {5, 6, 7}) {
        data->append_tick(data->date(data->size() - 1) + 1, price);
        in.new_period();
    }
    EXPECT_EQ(calls, (std::vector<Call>{{4, kFull}, {5, kFull}, {6, UpdateMode::NewPeriod}}));
    EXPECT_EQ(in.main()[6], 7 + 1);
}

TEST_F(EngineTest, ARecalculationLeavesNoValueWhereTheModuleWritesNone) {
    // The data of periods 2 and 3 is still loading: a recalculation must not
    // show the values an earlier pass wrote there, whichever way that pass came.
    using Pass = bool (HostedInstance::*)();
    for (Pass first : {&HostedInstance::recalculate, &HostedInstance::new_period}) {
        auto data = testing::ticks({1, 2, 3, 4});
        HostedInstance& in = engine.create("ARRIVING", data);
        g_arrived_to = 3;
        (in.*first)();
        ASSERT_EQ(in.main()[3], 4);
        g_arrived_to = 1;
        in.recalculate();
        EXPECT_EQ(in.main()[1], 2);
        EXPECT_FALSE(in.main().has_value(2));
        EXPECT_FALSE(in.main().has_value(3));
        engine.remove(in);
    }
}

TEST_F(EngineTest, OfTwoRecomputeRequestsInOneCallbackTheEarlierPeriodWins) {
    // Either order: the recompute starts at period 1, so 1 to 4 carry the offset and 0 does not.
    for (auto [first, second] : {std::pair{3, 1}, std::pair{1, 3}}) {
        SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
        HostedInstance& in = engine.create("TWICE", testing::ticks({1, 2, 3, 4, 5}), {{"First", first}, {"Second", second}});
        in.recalculate();
        engine.loop().advance(1.5);
        EXPECT_EQ(testing::values(in.main()), (std::vector<double>{1, 102, 103, 104, 105}));
        engine.remove(in);
    }
}

TEST_F(EngineTest, NestedInstanceComputesEachPeriodOnceAndPassesTheMode) {
    auto data = testing::ticks({1, 2, 3, 4});
    HostedInstance& in = engine.create("OWNER", data);
    in.recalculate();
    EXPECT_EQ(calls, (std::vector<Call>{{0, kFull}, {1, kFull}, {2, kFull}, {3, kFull}}));
    calls.clear();
    in.last_period_changed();
    EXPECT_EQ(calls, (std::vector<Call>{{3, UpdateMode::LastPeriodChange}}));
    EXPECT_EQ(in.main()[3], 5);
}

TEST_F(EngineTest, ANewestChangeReachesNestedInstancesAndBreaksCreatedDuringAnUpdate) {
    // The probe computed period 2 from the price 3; the change to 20 is not
    // passed on to it at once, so the next period must compute 2 again.
    auto data = testing::ticks({1, 12, 3});
    HostedInstance& in = engine.create("LATE", data);
    in.recalculate();
    const auto& marks = in.output("M");
    EXPECT_EQ(marks.break_periods(), (std::vector<int>{1}));
    data->change_last(Bar{data->date(2), 20, 20, 20, 20, 0});
    in.last_period_changed();
    EXPECT_EQ(marks.break_periods(), (std::vector<int>{1, 2}));
    data->change_last(Bar{data->date(2), 4, 4, 4, 4, 0});
    in.last_period_changed();
    EXPECT_EQ(marks.break_periods(), (std::vector<int>{1}));  // the mark of 20 is forgotten
    calls.clear();
    data->append_tick(data->date(2) + 1, 5);
    in.new_period();
    EXPECT_EQ(calls, (std::vector<Call>{{2, kFull}, {3, UpdateMode::NewPeriod}}));
    EXPECT_EQ(in.nested().front()->main()[2], 4);
    EXPECT_EQ(testing::values(in.main()), (std::vector<double>{1, 12, 3, 5}));
}

TEST_F(EngineTest, SparselyUpdatedNestedInstanceCatchesUpOnTheFullRecursion) {
    std::vector<double> prices;
    for (int i = 0; i < 23; ++i) prices.push_back(i * i % 7);
    HostedInstance& in = engine.create("SPARSE", testing::ticks(prices));
    in.recalculate();
    const auto& nested = in.nested().front()->main();
    // The MVA of 3 over the doubled prices, at every period it was brought up to.
    for (int p = 2; p <= 20; ++p)
        EXPECT_DOUBLE_EQ(nested[p], 2 * (prices[p - 2] + prices[p - 1] + prices[p]) / 3) << p;
    EXPECT_EQ(in.main()[20], nested[20]);
    EXPECT_FALSE(in.main().has_value(21));
}

TEST_F(EngineTest, NestedFirstPeriodCountsInItsInputsFirstPeriod) {
    // An MVA of 3 over a series that begins at 4 begins at 6.
    Series input("IN", 4);
    HostedInstance& owner = engine.create("PROBE", testing::ticks(std::vector<double>(10, 1)));
    NestedIndicator& mva = owner.create_nested("MVA", PriceSource(owner.source().data(), input), {3});
    EXPECT_EQ(mva.main().first_period(), 6);
    // Fewer positional values than parameters: the rest keep their defaults.
    EXPECT_EQ(mva.main().color(), (Color{255, 255, 0}));
}

TEST_F(EngineTest, TimerFiresOnTheClockAndItsRecomputeRuns) {
    HostedInstance& in = engine.create("TIMED", testing::ticks({1, 2, 3, 4}));
    in.recalculate();
    engine.loop().advance(4.9);
    EXPECT_EQ(in.main()[3], 4);
    engine.loop().advance(0.2);
    EXPECT_EQ(in.main()[1], 2);  // before the recompute's first period
    EXPECT_EQ(in.main()[2], 103);
    EXPECT_EQ(in.main()[3], 104);
    EXPECT_EQ(in.redraw_requests(), 1);
    // Two more firings: the second stops the instance, and its timers go with it.
    engine.loop().advance(10);
    EXPECT_TRUE(in.stopped());
    EXPECT_EQ(in.stop_message(), "offset too large");
    EXPECT_FALSE(engine.loop().has_timers());
}

TEST_F(EngineTest, ANestedInstanceStoppedByItsTimerStopsItsOwnerAtItsNextUpdate) {
    // TIMED stops at its third firing, outside any update of its owner; the
    // owner's next update of it, in any mode, stops the owner with its message.
    for (int mode = 0; mode < 2; ++mode) {
        SCOPED_TRACE(mode);
        auto data = testing::ticks({1, 2, 3, 4});
        HostedInstance& in = engine.create("TIMED_OWNER", data);
        in.recalculate();
        engine.loop().advance(5.1);
        EXPECT_EQ(in.main()[3], 104 + 1);  // the recompute after the first firing reached the owner
        engine.loop().advance(10);
        ASSERT_TRUE(in.nested().front()->stopped());
        EXPECT_FALSE(in.stopped());
        if (mode == 0) {
            EXPECT_FALSE(in.last_period_changed());
        } else {
            data->append_tick(data->date(3) + 1, 5);
            EXPECT_FALSE(in.new_period());
        }
        EXPECT_EQ(in.stop_message(), "offset too large");
        engine.remove(in);
    }
}

TEST_F(EngineTest, RemovingAnInstanceReleasesItsTimers) {
    HostedInstance& in = engine.create("TIMED", testing::ticks({1}));
    EXPECT_TRUE(engine.loop().has_timers());
    engine.remove(in);
    EXPECT_FALSE(engine.loop().has_timers());
}

TEST_F(EngineTest, FailuresStopTheInstanceWithTheirMessage) {
    auto data = testing::ticks({1, 2, 3, 4, 5});
    struct Case {
        int mode;
        bool stops_in_prepare;
        std::string message;
    };
    const Case cases[] = {
        {0, true, "test"},  // the text of the resource key
        {1, true, "no indicator \"NO_SUCH\" to nest"},
        {2, false, "stopped at 3"},
        {3, false, "non-finite value inf at period 2 of the series FAIL(X)"},
    };
    for (const auto& c : cases) {
        HostedInstance& in = engine.create("FAIL", data, {{"Mode", c.mode}});
        EXPECT_EQ(in.stopped(), c.stops_in_prepare) << c.mode;
        EXPECT_FALSE(in.recalculate()) << c.mode;
        EXPECT_EQ(in.stop_message(), c.message);
        EXPECT_FALSE(in.last_period_changed());
    }
    // Values written before the stop stay.
    HostedInstance& in = engine.create("FAIL", data, {{"Mode", 2}});
    in.recalculate();
    EXPECT_EQ(in.main()[2], 2);
}

TEST_F(EngineTest, UnknownIndicatorsAndParametersAreRefused) {
    auto data = testing::ticks({1});
    EXPECT_THROW(engine.create("NOPE", data), Stop);
    EXPECT_THROW(engine.create("MVA", data, {{"M", 3}}), Stop);
    EXPECT_THROW(engine.create("MVA", data, {{"N", 2.5}}), Stop);
    EXPECT_NE(engine.find("mva"), nullptr);  // the lookup ignores case
}

TEST_F(EngineTest, ATickIndicatorReadsTheChosenComponentOfBars) {
    auto data = testing::bars({{1, 4, 0, 2}, {2, 6, 2, 3}});
    HostedInstance& close = engine.create("PROBE", data);
    CreateOptions high;
    high.component = PriceComponent::High;
    HostedInstance& highs = engine.create("PROBE", data, {}, high);
    close.recalculate();
    highs.recalculate();
    EXPECT_EQ(testing::values(close.main()), (std::vector<double>{2, 3}));
    EXPECT_EQ(testing::values(highs.main()), (std::vector<double>{4, 6}));
    EXPECT_EQ(highs.name(), "PROBE(X.high)");
}

TEST_F(EngineTest, RecalculationStartsAfresh) {
    auto data = testing::ticks({1, 2, 3});
    HostedInstance& in = engine.create("MVA", data, {{"N", 2}});
    in.recalculate();
    in.recalculate();
    EXPECT_EQ(testing::values(in.main(), 1), (std::vector<double>{1.5, 2.5}));
}

}  // namespace
}  // namespace barwise
