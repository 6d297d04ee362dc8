// A full recalculation over 1,000,000 bars and a newest-bar change after it,
// for every registered module with its default parameters, and again with the
// parameters the usual C libraries are compared at where they differ
// (full/MVA/N=20 ...). A newest-bar row also reports `periods`: its cost in
// periods of its full recalculation. The server-data modules run over 100,000
// past bars against the reference server on loopback, measured once their
// cache is filled.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>

#include "framework/dates.h"
#include "host/engine.h"
#include "host/registry.h"
#include "host/sample.h"
#include "market_summary/loader.h"
#include "server/market_server.h"

namespace barwise {
namespace {

constexpr int kBars = 1'000'000;
constexpr int kServerBars = 100'000;
constexpr const char* kSession = "bench";


const std::shared_ptr<PriceData>& fixture(const Module& module) {
    static const auto bars = sample_bars(kBars, 42);
    // Bars that have already closed, which is all the server answers for.
    static const auto past_bars = sample_bars(kServerBars, 42, fields_to_date(2006, 1, 2));
    return reads_server_data(module) ? past_bars : bars;
}

server::MarketSummaryServer& reference_server(int& port) {
    static server::MarketSummaryServer server(server::Options{.sessions = {kSession}});
    static const int started = server.start();
    port = started;
    return server;
}

// An instance ready to measure: recalculated once, and for server data loaded.
// Parameters other than the defaults, for the rows compared with other libraries.
using Parameters = std::map<std::string, ParamValue>;

HostedInstance* prepared(benchmark::State& state, Engine& engine, const Module& module, const Parameters& parameters) {
    if (reads_server_data(module)) {
        int port = 0;
        reference_server(port);
        engine.services().set_trading_property(std::string(trading_property::kServerAddress),
                                               "127.0.0.1," + std::to_string(port));
        engine.services().set_trading_property(std::string(trading_property::kSessionId), kSession);
    }
    HostedInstance& in = engine.create(module.identifier, fixture(module), parameters);
    in.recalculate();
    // The first answer may cover only part of the chart; the loader asks for the rest by itself.
    engine.loop().run_until([&] { return !in.awaiting_data() && in.status().empty(); }, 120);
    if (in.stopped() || !in.status().empty()) {
        state.SkipWithError(in.stopped() ? in.stop_message().c_str() : "server data did not arrive");
        return nullptr;
    }
    return &in;
}

void full_recalculation(benchmark::State& state, const Module* module, const Parameters& parameters) {
    Engine engine;
    HostedInstance* in = prepared(state, engine, *module, parameters);
    if (!in) return;
    const int bars = fixture(*module)->size();
    for (auto _ : state) {
        in->recalculate();
        benchmark::DoNotOptimize(in->outputs().empty() ? 0.0 : in->outputs().front()->value(bars - 1));
    }
    state.counters["ns_per_period"] = benchmark::Counter(static_cast<double>(state.iterations()) * bars,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void newest_bar_change(benchmark::State& state, const Module* module, const Parameters& parameters) {
    Engine engine;
    HostedInstance* in = prepared(state, engine, *module, parameters);
    if (!in) return;
    // One period of a full recalculation, the best of three, to state the change's cost in periods.
    double period_ns = INFINITY;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        in->recalculate();
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        period_ns = std::min(period_ns, took.count() / fixture(*module)->size());
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) in->last_period_changed();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    state.counters["periods"] = took.count() / static_cast<double>(state.iterations()) / period_ns;
}

// Where the defaults differ from the parameters other libraries are usually measured at.
const std::vector<std::pair<std::string, Parameters>> kComparedAt{
    {"MVA", {{"N", 20}}},
    {"SMMA", {{"N", 14}}},
    {"SFK", {{"D", 3}}},
};

void register_rows(const Module* module, const std::string& name, const Parameters& parameters) {
    benchmark::RegisterBenchmark(("full/" + name).c_str(), full_recalculation, module, parameters)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("newest/" + name).c_str(), newest_bar_change, module, parameters)
        ->Unit(benchmark::kNanosecond);
}

const bool registered = [] {
    for (const Module* module : all_modules()) {
        const std::string id(module->identifier);
        register_rows(module, id, {});
        for (const auto& [compared, parameters] : kComparedAt) {
            if (compared != id) continue;
            std::string name = id;
            for (const auto& [parameter, value] : parameters)
                name += "/" + parameter + "=" + std::to_string(std::get<int>(value));
            register_rows(module, name, parameters);
        }
    }
    return true;
}();

}  // namespace
}  // namespace barwise

BENCHMARK_MAIN();
