// The record of what each call changed (HostedInstance::take_changes), held
// against a full comparison of the instance before and after the call: every
// registered module driven through new bars, newest-bar changes, recomputes,
// recalculations and the completions the engine delivers between them. No
// period that changed may be missing from the record; a module that rewrites
// every period names exactly the periods it computed.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "framework/written_periods.h"
#include "host/registry.h"
#include "host/sample.h"
#include "market_summary/loader.h"
#include "server/market_server.h"
#include "tests/support.h"

namespace barwise {
namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool holds(const std::vector<PeriodRange>& runs, int p) {
    for (const PeriodRange& r : runs)
        if (p >= r.first && p <= r.last) return true;
    return false;
}

std::set<int> as_set(const std::vector<int>& numbers) { return {numbers.begin(), numbers.end()}; }

// What a host can see of a series at each period.
struct SeriesState {
    std::vector<double> values;
    std::vector<std::uint32_t> colors;
    std::vector<bool> breaks;
};

SeriesState state_of(const Series& s, const OutputSeries* out = nullptr) {
    SeriesState state;
    for (int p = 0; p < s.size(); ++p) {
        state.values.push_back(s[p]);
        // As the writers show it: no colour at all until the series has colours per period.
        const Color c = s.color_at(p);
        state.colors.push_back(s.has_period_colors() ? 1 + ((std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b) : 0);
        state.breaks.push_back(out && out->has_break(p));
    }
    return state;
}

struct State {
    std::vector<SeriesState> outputs, channel_tops, channel_bottoms;
    std::vector<std::vector<int>> bookmarks;
    std::vector<std::vector<std::optional<Marker>>> markers;
    std::map<int, ChartLine> lines;
    std::map<int, ChartLabel> labels;
    std::string status;
};

State state_of(const HostedInstance& in) {
    State s;
    for (const auto& o : in.outputs()) {
        s.outputs.push_back(state_of(*o, o.get()));
        s.bookmarks.push_back(o->bookmarks());
    }
    for (const auto& g : in.channel_groups()) {
        s.channel_tops.push_back(state_of(*g.top));
        s.channel_bottoms.push_back(state_of(*g.bottom));
    }
    for (const auto& m : in.marker_outputs()) {
        std::vector<std::optional<Marker>> at;
        for (int p = 0; p < m->size(); ++p) at.push_back(m->at(p) ? std::optional<Marker>(*m->at(p)) : std::nullopt);
        s.markers.push_back(std::move(at));
    }
    s.lines = in.chart_lines();
    s.labels = in.chart_labels();
    s.status = in.status();
    return s;
}

// The periods where two states of a series differ; a period one of them lacks differs where the other has a value.
std::vector<int> differences(const SeriesState& before, const SeriesState& after) {
    std::vector<int> periods;
    const std::size_t n = std::max(before.values.size(), after.values.size());
    for (std::size_t p = 0; p < n; ++p) {
        const bool in_before = p < before.values.size(), in_after = p < after.values.size();
        if (!in_before || !in_after) {
            const SeriesState& there = in_before ? before : after;
            if (is_value(there.values[p]) || there.breaks[p]) periods.push_back(static_cast<int>(p));
            continue;
        }
        const bool shown = is_value(after.values[p]) || is_value(before.values[p]);
        if (!same_bits(before.values[p], after.values[p]) || before.breaks[p] != after.breaks[p] ||
            (shown && before.colors[p] != after.colors[p]))
            periods.push_back(static_cast<int>(p));
    }
    return periods;
}

bool same_marker(const std::optional<Marker>& a, const std::optional<Marker>& b) {
    if (!a || !b) return !a && !b;
    return same_bits(a->price, b->price) && a->text == b->text && a->hint == b->hint;
}

// Every difference between the states is in the record.
void expect_recorded(const State& before, const State& after, const Changes& changes, const std::string& what) {
    ASSERT_EQ(changes.series.size(), after.outputs.size()) << what;
    for (std::size_t i = 0; i < after.outputs.size(); ++i) {
        for (int p : differences(before.outputs[i], after.outputs[i])) {
            EXPECT_TRUE(holds(changes.series[i], p)) << what << ": output " << i << " changed at " << p << " unrecorded";
        }
        if (before.bookmarks[i] != after.bookmarks[i]) {
            EXPECT_TRUE(changes.bookmarks[i]) << what << ": bookmarks of output " << i << " changed unrecorded";
        }
    }
    ASSERT_EQ(changes.channels.size(), after.channel_tops.size()) << what;
    for (std::size_t g = 0; g < after.channel_tops.size(); ++g) {
        for (int p : differences(before.channel_tops[g], after.channel_tops[g])) {
            EXPECT_TRUE(holds(changes.channels[g], p)) << what << ": channel " << g << " top at " << p;
        }
        for (int p : differences(before.channel_bottoms[g], after.channel_bottoms[g])) {
            EXPECT_TRUE(holds(changes.channels[g], p)) << what << ": channel " << g << " bottom at " << p;
        }
    }
    ASSERT_EQ(changes.markers.size(), after.markers.size()) << what;
    for (std::size_t i = 0; i < after.markers.size(); ++i) {
        const auto& a = before.markers[i];
        const auto& b = after.markers[i];
        const std::optional<Marker> none;
        for (std::size_t p = 0; p < std::max(a.size(), b.size()); ++p) {
            if (same_marker(p < a.size() ? a[p] : none, p < b.size() ? b[p] : none)) continue;
            EXPECT_TRUE(holds(changes.markers[i], static_cast<int>(p)))
                << what << ": marker output " << i << " changed at " << p << " unrecorded";
        }
    }
    // Chart objects drawn, moved or removed, by number.
    auto expect_objects = [&](const auto& was, const auto& now, const std::vector<int>& drawn_numbers,
                              const std::vector<int>& removed_numbers, const char* kind) {
        const std::set<int> drawn = as_set(drawn_numbers), removed = as_set(removed_numbers);
        for (const auto& [number, object] : now) {
            auto old = was.find(number);
            if (old != was.end() && old->second == object) continue;
            EXPECT_TRUE(drawn.count(number)) << what << ": " << kind << " " << number << " drawn unrecorded";
        }
        for (const auto& [number, object] : was) {
            if (now.count(number)) continue;
            EXPECT_TRUE(removed.count(number)) << what << ": " << kind << " " << number << " removed unrecorded";
        }
    };
    expect_objects(before.lines, after.lines, changes.lines_drawn, changes.lines_removed, "chart line");
    expect_objects(before.labels, after.labels, changes.labels_drawn, changes.labels_removed, "chart label");
    if (before.status != after.status) {
        EXPECT_TRUE(changes.status) << what << ": status changed unrecorded";
    }
}

// A module that writes every series at every period, and whose series are
// not shifted, names in a newest-bar change exactly the newest period of each
// series from its first period on.
void expect_only_the_newest(const HostedInstance& in, const Changes& changes, int newest, const std::string& what) {
    if (!in.module().traits.rewrites_every_period) return;
    for (std::size_t i = 0; i < in.outputs().size(); ++i) {
        const OutputSeries& s = *in.outputs()[i];
        if (s.extent() != 0) continue;
        // Below its first period a series may hold state a module keeps there, written at the period computed.
        const std::vector<PeriodRange> newest_only{{newest, newest}};
        if (newest >= s.first_period() || !changes.series[i].empty()) {
            EXPECT_EQ(changes.series[i], newest_only) << what << ": output " << s.identifier();
        }
    }
}

class Record : public ::testing::TestWithParam<const Module*> {
protected:
    // The server-data modules ask a reference server of the suite's own.
    static void SetUpTestSuite() {
        server_ = new server::MarketSummaryServer(server::Options{.sessions = {"record-session"}});
        port_ = server_->start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        engine_.services().set_trading_property(std::string(trading_property::kSessionId), "record-session");
        engine_.services().set_trading_property(std::string(trading_property::kServerAddress),
                                                "127.0.0.1," + std::to_string(port_));
    }

    Engine engine_;
    static inline server::MarketSummaryServer* server_ = nullptr;
    static inline int port_ = 0;
};

TEST_P(Record, NamesEveryChangeOfEveryCall) {
    const Module& module = *GetParam();
    auto fixture = sample_bars(360, 23);
    auto live = PriceData::bars(fixture->info(), true);
    for (int p = 0; p < 40; ++p)
        live->append(Bar{fixture->date(p), fixture->open()[p], fixture->high()[p], fixture->low()[p],
                         fixture->close()[p], fixture->volume()[p]});
    Engine& engine = engine_;
    HostedInstance& in = engine.create(module.identifier, live);
    ASSERT_FALSE(in.stopped()) << in.stop_message();
    const std::string id(module.identifier);

    // Each call, then the completions that follow it, held against the states around them.
    auto check = [&](const std::string& what, auto&& call) {
        const State before = state_of(in);
        call();
        engine.loop().run_posted();
        // Server data on its way arrives as the completion of a later call would bring it.
        engine.loop().run_until([&] { return !in.awaiting_data(); }, 10);
        const Changes changes = in.take_changes();
        expect_recorded(before, state_of(in), changes, id + " " + what);
        return changes;
    };
    const Changes first = check("recalculation", [&] { in.recalculate(); });
    EXPECT_TRUE(first.recalculated);
    EXPECT_TRUE(in.take_changes().empty()) << "a second take without a call names nothing";

    for (int p = 40; p < fixture->size() && !in.stopped(); ++p) {
        const double date = fixture->date(p), o = fixture->open()[p], h = fixture->high()[p],
                     l = fixture->low()[p], c = fixture->close()[p], v = fixture->volume()[p];
        check("new bar " + std::to_string(p), [&] {
            live->append(Bar{date, o, o, o, o, v / 3});
            in.new_period();
        });
        for (const Bar& step : {Bar{date, o, h, o, (o + h) / 2, v / 2}, Bar{date, o, h, l, c, v}}) {
            const Changes changes = check("change of " + std::to_string(p), [&] {
                live->change_last(step);
                in.last_period_changed();
            });
            expect_only_the_newest(in, changes, p, id + " change of " + std::to_string(p));
        }
        if (p % 41 == 0) check("recompute from " + std::to_string(p - 60), [&] { in.recompute(p - 60); });
        if (p % 97 == 0) {
            const Changes again = check("recalculation at " + std::to_string(p), [&] { in.recalculate(); });
            EXPECT_TRUE(again.recalculated);
        }
        if (::testing::Test::HasFailure()) return;
    }
    // An unchanged newest bar computed again: the newest period again, and no more for a module that rewrites.
    const Changes same = check("unchanged newest bar", [&] { in.last_period_changed(); });
    expect_only_the_newest(in, same, live->size() - 1, id + " unchanged newest bar");
}

std::string module_name(const ::testing::TestParamInfo<const Module*>& info) {
    std::string name;
    for (char ch : info.param->identifier) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryModule, Record, ::testing::ValuesIn(all_modules()), module_name);

// Server data arrives in the background: the completion that writes it is recorded as any update is.
TEST(Record, ServerDataThatArrivesLaterIsNamedByTheCompletionThatWritesIt) {
    server::MarketSummaryServer reference(server::Options{.sessions = {"record-session"}});
    const int port = reference.start();
    Engine engine;
    engine.services().set_trading_property(std::string(trading_property::kSessionId), "record-session");
    engine.services().set_trading_property(std::string(trading_property::kServerAddress),
                                           "127.0.0.1," + std::to_string(port));
    auto data = sample_bars(120, 5);
    HostedInstance& in = engine.create("Real Volume", data);
    ASSERT_TRUE(in.recalculate()) << in.stop_message();
    in.take_changes();
    const State before = state_of(in);
    ASSERT_TRUE(engine.loop().run_until([&] { return !in.awaiting_data(); }, 20)) << "no answer";
    const Changes changes = in.take_changes();
    expect_recorded(before, state_of(in), changes, "Real Volume");
    int written = 0;
    for (int p = 0; p < data->size(); ++p) written += in.main().has_value(p);
    EXPECT_GT(written, 100) << "the server's amounts arrived";
    EXPECT_FALSE(changes.periods().empty());
}

// The record's own bookkeeping: runs joined, a write next to a run extends it,
// two places written in turn stay two runs, a shrink forgets what lies past it.
TEST(WrittenPeriods, KeepsRunsOfWrites) {
    struct Case {
        const char* what;
        std::vector<int> writes;
        std::vector<PeriodRange> expected;
    };
    const std::vector<Case> cases = {
        {"one period again and again", {7, 7, 7}, {{7, 7}}},
        {"in order", {3, 4, 5, 6}, {{3, 6}}},
        {"backwards", {6, 5, 4}, {{4, 6}}},
        {"two places in turn", {10, 3, 11, 4, 12, 5}, {{3, 5}, {10, 12}}},
        {"a gap of one stays apart", {1, 3}, {{1, 1}, {3, 3}}},
        {"a gap filled later joins", {1, 3, 2}, {{1, 3}}},
        {"scattered", {40, 2, 90, 17, 2}, {{2, 2}, {17, 17}, {40, 40}, {90, 90}}},
    };
    for (const Case& c : cases) {
        WrittenPeriods record;
        for (int p : c.writes)
            if (!record.covers(p)) record.add(p);
        EXPECT_EQ(record.take(), c.expected) << c.what;
        EXPECT_TRUE(record.empty()) << c.what;
    }
    WrittenPeriods many;
    for (int p = 0; p < 1000; p += 2) many.add(p);
    EXPECT_EQ(many.take().size(), 500u) << "every one of 500 apart";
    WrittenPeriods cut;
    cut.add(0, 9);
    cut.add(20);
    cut.shrink(5);
    EXPECT_EQ(cut.take(), (std::vector<PeriodRange>{{0, 4}}));
}

TEST(WrittenPeriods, ASeriesRecordsWritesColoursClearsAndBreaks) {
    OutputSeries s("X", DrawKind::Line, "X", "X", Color{}, 0, 0);
    s.resize(10);
    // The first colour of a period changes what every period shows: the series colour, now stated.
    s.set_color(0, Color{9, 9, 9});
    EXPECT_EQ(s.written().take(), (std::vector<PeriodRange>{{0, 9}}));
    s.set(2, 1.5);
    s.set(2, 2.5);
    s.set_color(3, Color{1, 2, 3});
    s.clear(8);
    s.clear(50);  // outside: nothing
    s.mark_break(6);
    EXPECT_EQ(s.written().take(), (std::vector<PeriodRange>{{2, 3}, {6, 6}, {8, 8}}));
    s.clear_breaks_from(7);  // no break there: no change
    EXPECT_TRUE(s.written().empty());
    s.clear_breaks_from(0);
    EXPECT_EQ(s.written().take(), (std::vector<PeriodRange>{{6, 6}}));
    EXPECT_THROW(s.set(10, 1), Stop);
    EXPECT_THROW(s.set(-1, 1), Stop);
    EXPECT_THROW(s.set(4, kNoValue), Stop);
    EXPECT_TRUE(s.written().empty()) << "a refused write records nothing";
    s.set_bookmark(1, 4);
    EXPECT_TRUE(s.take_bookmarks_written());
    EXPECT_FALSE(s.take_bookmarks_written());
    s.keep_bookmarks(5);  // nothing to drop
    EXPECT_FALSE(s.take_bookmarks_written());
    s.keep_bookmarks(0);
    EXPECT_TRUE(s.take_bookmarks_written());
}

TEST(WrittenPeriods, AMarkerOutputRecordsSetsAndRemovals) {
    TextMarkerOutput m(MarkerStyle{}, 0);
    m.resize(10);
    m.set(4, 1.0, "a");
    m.remove(7);  // nothing there: no change
    EXPECT_EQ(m.written().take(), (std::vector<PeriodRange>{{4, 4}}));
    m.remove(4);
    m.set(9, 2.0, "b");
    EXPECT_EQ(m.written().take(), (std::vector<PeriodRange>{{4, 4}, {9, 9}}));
    m.reset();
    EXPECT_EQ(m.written().take(), (std::vector<PeriodRange>{{9, 9}}));
}

}  // namespace
}  // namespace barwise
