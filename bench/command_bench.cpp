// The barwise command over a CSV file of 1,000,000 bars (a random walk of
// hourly bars, five decimals, with volume): the whole run of the built
// command, one row per indicator that needs no server and one for all of them
// at once (on one thread and on every core), each with its peak memory
// (`peak_MiB`, from the child's resource usage); then the reader and the CSV
// writer in-process, without the process around them (the writer also over
// every indicator at once).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "formats/csv_reader.h"
#include "formats/csv_writer.h"
#include "formats/json_writer.h"
#include "framework/dates.h"
#include "host/engine.h"
#include "host/registry.h"
#include "host/sample.h"
#include "market_summary/loader.h"

extern char** environ;

namespace barwise {
namespace {

constexpr int kBars = 1'000'000;

// The file, written once per run of the benchmark.
const std::string& bars_file() {
    static const std::string path = [] {
        const std::string file = "/tmp/barwise_bench_" + std::to_string(getpid()) + ".csv";
        const auto bars = sample_bars(kBars, 42);
        std::ofstream out(file);
        out << "date,open,high,low,close,volume\n";
        char line[160];
        for (int p = 0; p < bars->size(); ++p) {
            std::snprintf(line, sizeof line, "%s,%.5f,%.5f,%.5f,%.5f,%.0f\n", format_date(bars->date(p)).c_str(),
                          bars->open()[p], bars->high()[p], bars->low()[p], bars->close()[p], bars->volume()[p]);
            out << line;
        }
        std::atexit([] { std::remove(bars_file().c_str()); });
        return file;
    }();
    return path;
}

// Runs the command with its output to /dev/null; its peak resident memory in
// MiB. With `piped`, that file is written into its standard input through a pipe.
double run_command(benchmark::State& state, const std::vector<std::string>& args, const std::string& piped = {}) {
    std::vector<char*> argv{const_cast<char*>(BARWISE_CLI)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipe_ends[2] = {-1, -1};
    if (!piped.empty() && ::pipe(pipe_ends) != 0) {
        state.SkipWithError("no pipe");
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!piped.empty()) {
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    }
    pid_t pid = 0;
    const int started = posix_spawn(&pid, BARWISE_CLI, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::thread writer;
    if (!piped.empty()) {
        ::close(pipe_ends[0]);
        writer = std::thread([&] {
            const int file = ::open(piped.c_str(), O_RDONLY);
            char block[1 << 16];
            for (ssize_t got; file >= 0 && (got = ::read(file, block, sizeof block)) > 0;)
                for (ssize_t put = 0; put < got;) {
                    const ssize_t n = ::write(pipe_ends[1], block + put, static_cast<std::size_t>(got - put));
                    if (n <= 0) break;
                    put += n;
                }
            if (file >= 0) ::close(file);
            ::close(pipe_ends[1]);
        });
    }
    int status = 0;
    rusage usage{};
    const bool waited = started == 0 && wait4(pid, &status, 0, &usage) == pid;
    if (writer.joinable()) writer.join();
    if (!waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        state.SkipWithError("the command failed");
        return 0;
    }
    return static_cast<double>(usage.ru_maxrss) / 1024;  // ru_maxrss is in KiB
}

void whole_command(benchmark::State& state, std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--data", bars_file()});
    double peak = 0;
    for (auto _ : state) peak = std::max(peak, run_command(state, args));
    state.counters["peak_MiB"] = peak;
}

// The same file as a live feed through a pipe: every row a new bar, the
// rows already waiting taken together, as `cat FILE | barwise run ID --follow`.
void followed_file(benchmark::State& state, std::string id) {
    double peak = 0;
    for (auto _ : state) peak = std::max(peak, run_command(state, {"run", id, "--follow"}, bars_file()));
    state.counters["peak_MiB"] = peak;
    state.counters["rows_per_s"] = benchmark::Counter(kBars, benchmark::Counter::kIsIterationInvariantRate);
}


// A stream that drops what it is given: the writer's own cost.
class Discard : public std::streambuf {
protected:
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int overflow(int c) override { return c; }
};

// On one thread, and on the threads the command takes.
void read_csv_file(benchmark::State& state) {
    const std::string& file = bars_file();
    const auto threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(load_csv(file, {}, threads)->size());
}

void write_csv_of_mva(benchmark::State& state) {
    Engine engine;
    auto data = load_csv(bars_file(), {});
    HostedInstance& mva = engine.create("MVA", data);
    mva.recalculate();
    Discard sink;
    std::ostream out(&sink);
    for (auto _ : state) write_csv(out, mva, *data, false, Concealer{});
}

// Every indicator the command runs with "all", computed once, written side by
// side on one thread and on one per core.
void write_csv_of_all(benchmark::State& state) {
    auto data = load_csv(bars_file(), {}, 8);
    std::vector<std::unique_ptr<Engine>> engines;
    std::vector<const HostedInstance*> instances;
    for (const Module* module : all_modules()) {
        if (reads_server_data(*module) || module->traits.status_is_output) continue;
        engines.push_back(std::make_unique<Engine>());
        HostedInstance& instance = engines.back()->create(std::string(module->identifier), data);
        instance.recalculate();
        instances.push_back(&instance);
    }
    Discard sink;
    std::ostream out(&sink);
    for (auto _ : state)
        write_csv(out, instances, *data, false, Concealer{}, static_cast<unsigned>(state.range(0)));
}

const bool registered = [] {
    for (const Module* module : all_modules()) {
        const std::string id(module->identifier);
        if (reads_server_data(*module)) continue;
        benchmark::RegisterBenchmark(("command/" + id).c_str(), whole_command, std::vector<std::string>{"run", id})
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        if (module->traits.status_is_output) continue;
        benchmark::RegisterBenchmark(("command/follow/" + id).c_str(), followed_file, id)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    }
    benchmark::RegisterBenchmark("command/all/jobs=1", whole_command,
                                 std::vector<std::string>{"run", "all", "--jobs", "1"})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("command/all", whole_command, std::vector<std::string>{"run", "all"})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("command/read_csv", read_csv_file)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("command/write_csv/MVA", write_csv_of_mva)->Unit(benchmark::kMillisecond)->Iterations(5);
    benchmark::RegisterBenchmark("command/write_csv/all", write_csv_of_all)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    return true;
}();

}  // namespace
}  // namespace barwise
