// The contract every registered module is held to, with its default
// parameters over a fixture of bars: a live replay ends exactly where a full
// recalculation does, recomputing an unchanged newest bar changes nothing, and
// a name-only preparation of a module that honours it creates nothing. As a
// live host does, the engine delivers the completions of host operations
// (a reference history ready) between the calls.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "host/registry.h"
#include "host/sample.h"
#include "tests/support.h"

namespace barwise {
namespace {

using testing::expect_same_instance;
using testing::same_bits;
using testing::same_markers;

constexpr int kBars = 400;

struct Snapshot {
    std::vector<std::vector<double>> values;
    std::vector<std::vector<int>> bookmarks;
    std::vector<TextMarkerOutput> markers;
    std::vector<std::vector<int>> breaks;
    std::map<int, ChartLine> lines;
    std::map<int, ChartLabel> labels;
};

Snapshot snapshot(const HostedInstance& in) {
    Snapshot s;
    for (const auto& o : in.outputs()) s.values.emplace_back(o->values().begin(), o->values().end());
    for (const auto& o : in.outputs()) s.bookmarks.push_back(o->bookmarks());
    for (const auto& o : in.internals()) s.values.emplace_back(o->values().begin(), o->values().end());
    for (const auto& m : in.marker_outputs()) s.markers.push_back(*m);
    for (const auto& o : in.outputs()) s.breaks.push_back(o->break_periods());
    s.lines = in.chart_lines();
    s.labels = in.chart_labels();
    return s;
}

class Contract : public ::testing::TestWithParam<const Module*> {};

// A root instance of the module over the data, recalculated, with the host
// operations it started delivered.
HostedInstance& recalculated(Engine& engine, const Module& module, std::shared_ptr<PriceData> data) {
    HostedInstance& in = engine.create(module.identifier, std::move(data));
    EXPECT_FALSE(in.stopped()) << in.stop_message();
    EXPECT_TRUE(in.recalculate()) << in.stop_message();
    engine.loop().run_posted();
    return in;
}

TEST_P(Contract, StreamingReplayEqualsFullRecalculation) {
    const Module& module = *GetParam();
    if (!module.traits.contract_exception.empty()) {
        GTEST_SKIP() << module.traits.contract_exception;
    }
    auto fixture = sample_bars(kBars, 7);

    Engine batch_engine;
    HostedInstance& batch = recalculated(batch_engine, module, fixture);
    ASSERT_FALSE(::testing::Test::HasFailure());

    // The live feed: each bar opens flat, then moves towards its final shape.
    auto live = PriceData::bars(fixture->info(), true);
    Engine stream_engine;
    HostedInstance& stream = recalculated(stream_engine, module, live);
    ASSERT_FALSE(::testing::Test::HasFailure());
    for (int p = 0; p < fixture->size(); ++p) {
        const double date = fixture->date(p), o = fixture->open()[p], h = fixture->high()[p],
                     l = fixture->low()[p], c = fixture->close()[p], v = fixture->volume()[p];
        live->append(Bar{date, o, o, o, o, v / 4});
        ASSERT_TRUE(stream.new_period()) << stream.stop_message();
        stream_engine.loop().run_posted();
        const Bar steps[] = {{date, o, h, o, (o + h) / 2, v / 2}, {date, o, h, l, l, v * 3 / 4}, {date, o, h, l, c, v}};
        for (const Bar& step : steps) {
            live->change_last(step);
            ASSERT_TRUE(stream.last_period_changed()) << stream.stop_message();
            stream_engine.loop().run_posted();
        }
    }
    expect_same_instance(batch, stream, std::string(module.identifier));
}

TEST_P(Contract, UnchangedNewestBarChangesNothing) {
    const Module& module = *GetParam();
    if (!module.traits.contract_exception.empty()) {
        GTEST_SKIP() << module.traits.contract_exception;
    }
    Engine engine;
    HostedInstance& in = engine.create(module.identifier, sample_bars(kBars, 11));
    ASSERT_TRUE(in.recalculate()) << in.stop_message();
    engine.loop().run_posted();
    Snapshot before = snapshot(in);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(in.last_period_changed()) << in.stop_message();
    Snapshot after = snapshot(in);
    for (std::size_t i = 0; i < before.markers.size(); ++i) {
        int period = -1;
        EXPECT_TRUE(same_markers(before.markers[i], after.markers[i], period)) << "markers " << i << " at " << period;
    }
    EXPECT_EQ(before.bookmarks, after.bookmarks);
    EXPECT_EQ(before.breaks, after.breaks);
    EXPECT_TRUE(before.lines == after.lines) << "chart lines";
    EXPECT_TRUE(before.labels == after.labels) << "chart labels";
    ASSERT_EQ(before.values.size(), after.values.size());
    for (std::size_t i = 0; i < before.values.size(); ++i) {
        ASSERT_EQ(before.values[i].size(), after.values[i].size());
        for (std::size_t p = 0; p < before.values[i].size(); ++p)
            ASSERT_TRUE(same_bits(before.values[i][p], after.values[i][p])) << "series " << i << " period " << p;
    }
}

TEST_P(Contract, ARecomputeFromAnEarlierPeriodGivesTheSequentialValues) {
    // The engine recomputes from any earlier period when asked; a module that
    // carries its running state in itself rather than in a series must rebuild
    // the state of the period before, wherever its carried state stands. The
    // periods straddle the start, the warm-ups of the defaults and the first
    // checkpoints a carried state keeps (every 256 periods from its first).
    const Module& module = *GetParam();
    if (!module.traits.contract_exception.empty()) {
        GTEST_SKIP() << module.traits.contract_exception;
    }
    auto fixture = sample_bars(kBars, 13);
    Engine batch_engine;
    HostedInstance& batch = recalculated(batch_engine, module, fixture);
    Engine engine;
    HostedInstance& in = recalculated(engine, module, fixture);
    ASSERT_FALSE(::testing::Test::HasFailure());
    for (int from : {kBars - 1, 300, 0, 1, kBars - 2, 13, 27, 255, 256, 257, 258, 41, 399, 200, 2}) {
        in.request_recompute(from);
        // No new bar: only the requested recompute runs.
        ASSERT_TRUE(in.new_period()) << in.stop_message();
        engine.loop().run_posted();
        expect_same_instance(batch, in, std::string(module.identifier) + " recomputed from " + std::to_string(from));
        if (::testing::Test::HasFailure()) return;
    }
    // Changes of the newest bar and a recompute between them.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(in.last_period_changed()) << in.stop_message();
    in.request_recompute(kBars - 120);
    ASSERT_TRUE(in.last_period_changed()) << in.stop_message();
    engine.loop().run_posted();
    expect_same_instance(batch, in, std::string(module.identifier) + " after newest-bar changes and a recompute");
}

TEST_P(Contract, ARecomputeDuringALiveFeedEndsWhereTheBatchRunDoes) {
    // A feed that grows past the checkpoints of a carried state, with recomputes
    // from earlier periods between the new bars and the changes of the newest one.
    const Module& module = *GetParam();
    if (!module.traits.contract_exception.empty()) {
        GTEST_SKIP() << module.traits.contract_exception;
    }
    auto fixture = sample_bars(kBars, 17);
    Engine batch_engine;
    HostedInstance& batch = recalculated(batch_engine, module, fixture);
    auto live = PriceData::bars(fixture->info(), true);
    Engine engine;
    HostedInstance& stream = recalculated(engine, module, live);
    ASSERT_FALSE(::testing::Test::HasFailure());
    for (int p = 0; p < fixture->size(); ++p) {
        const double date = fixture->date(p), o = fixture->open()[p], h = fixture->high()[p],
                     l = fixture->low()[p], c = fixture->close()[p], v = fixture->volume()[p];
        live->append(Bar{date, o, o, o, o, v / 2});
        ASSERT_TRUE(stream.new_period()) << stream.stop_message();
        // Every 37th bar, a recompute from a period some way back (or from the start).
        if (p % 37 == 36) stream.request_recompute(p % 74 == 36 ? 0 : p - 30);
        live->change_last(Bar{date, o, h, l, c, v});
        ASSERT_TRUE(stream.last_period_changed()) << stream.stop_message();
        engine.loop().run_posted();
    }
    expect_same_instance(batch, stream, std::string(module.identifier));
}

TEST_P(Contract, ARecalculationThatDoesNotClearRewritesEveryValue) {
    // A module that says it rewrites every period is not cleared before a full
    // recalculation: whatever its series held before must not survive one.
    const Module& module = *GetParam();
    if (!module.traits.rewrites_every_period) GTEST_SKIP() << "cleared before each recalculation";
    auto fixture = sample_bars(kBars, 5);
    Engine engine;
    HostedInstance& fresh = engine.create(module.identifier, fixture);
    ASSERT_TRUE(fresh.recalculate()) << fresh.stop_message();
    HostedInstance& again = engine.create(module.identifier, fixture);
    ASSERT_TRUE(again.recalculate()) << again.stop_message();
    std::vector<Series*> own;
    for (const auto& s : again.outputs()) own.push_back(s.get());
    for (const auto& s : again.internals()) own.push_back(s.get());
    for (Series* s : own)
        for (int p = std::max(s->first_period(), 0); p < s->size(); ++p) s->set(p, -7777.25);
    ASSERT_TRUE(again.recalculate()) << again.stop_message();
    expect_same_instance(fresh, again, std::string(module.identifier));
}

TEST_P(Contract, NameOnlyPreparationNamesTheInstance) {
    const Module& module = *GetParam();
    Engine engine;
    CreateOptions options;
    options.only_name = true;
    HostedInstance& in = engine.create(module.identifier, sample_bars(50, 3), {}, options);
    ASSERT_FALSE(in.stopped()) << in.stop_message();
    EXPECT_FALSE(in.name().empty());
    if (module.traits.honours_name_only) {
        EXPECT_TRUE(in.outputs().empty()) << "output series created";
        EXPECT_TRUE(in.candle_groups().empty()) << "candle group created";
        // OBOS alone still creates its internal series and nested averages.
        if (module.identifier != "OBOS") {
            EXPECT_FALSE(in.created_anything()) << "series, nested instances or timers created";
        }
    }
}

TEST(Registry, EveryModuleDeclaresItselfWithTextsForItsKeys) {
    // Init looks every key up: a key without a text throws here.
    for (const Module* module : all_modules()) {
        Declaration d(std::string(module->identifier), module->texts);
        ASSERT_NO_THROW(module->Init(d)) << module->identifier;
        EXPECT_FALSE(d.name().empty()) << module->identifier;
    }
}

TEST(Registry, IdentifiersAreUnique) {
    std::set<std::string_view> seen;
    for (const Module* module : all_modules()) EXPECT_TRUE(seen.insert(module->identifier).second) << module->identifier;
}

std::string module_name(const ::testing::TestParamInfo<const Module*>& info) {
    std::string name;
    for (char ch : info.param->identifier) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryModule, Contract, ::testing::ValuesIn(all_modules()), module_name);

}  // namespace
}  // namespace barwise
