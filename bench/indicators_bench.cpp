// A full recalculation over 1,000,000 bars and a newest-bar change after it,
// for every registered module with its default parameters.
#include <benchmark/benchmark.h>

#include "host/engine.h"
#include "host/registry.h"
#include "host/sample.h"

namespace barwise {
namespace {

constexpr int kBars = 1'000'000;

const std::shared_ptr<PriceData>& fixture() {
    static const auto data = sample_bars(kBars, 42);
    return data;
}

void full_recalculation(benchmark::State& state, const Module* module) {
    Engine engine;
    HostedInstance& in = engine.create(module->identifier, fixture());
    for (auto _ : state) {
        in.recalculate();
        benchmark::DoNotOptimize(in.outputs().empty() ? 0.0 : in.outputs().front()->value(kBars - 1));
    }
    if (in.stopped()) state.SkipWithError(in.stop_message().c_str());
    state.counters["ns_per_period"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBars, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void newest_bar_change(benchmark::State& state, const Module* module) {
    Engine engine;
    HostedInstance& in = engine.create(module->identifier, fixture());
    in.recalculate();
    for (auto _ : state) in.last_period_changed();
    if (in.stopped()) state.SkipWithError(in.stop_message().c_str());
}

const bool registered = [] {
    for (const Module* module : all_modules()) {
        std::string id(module->identifier);
        benchmark::RegisterBenchmark(("full/" + id).c_str(), full_recalculation, module)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("newest/" + id).c_str(), newest_bar_change, module)->Unit(benchmark::kNanosecond);
    }
    return true;
}();

}  // namespace
}  // namespace barwise

BENCHMARK_MAIN();
