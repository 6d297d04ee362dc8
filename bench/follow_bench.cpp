// One followed tick, from the row read to the rows printed: the row parsed,
// the newest bar changed in place (or a tick gathered into it), the
// instance updated, the changed rows taken from its record and written, the
// output flushed. Over histories of 3,000, 100,000 and 1,000,000 hourly bars:
// the cost of a tick must not grow with the history. Then many instruments
// in one feed (--by). The rows are handed over in-process: the pipe's read
// and write are not counted.
#include <benchmark/benchmark.h>

#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "live/feed.h"
#include "framework/format.h"
#include "host/sample.h"

namespace barwise {
namespace {

// An output that counts what it is given and keeps none of it.
class Discard : public std::streambuf {
public:
    std::size_t written = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        written += static_cast<std::size_t>(n);
        return n;
    }
    int overflow(int ch) override {
        ++written;
        return ch;
    }
};

std::string row(const PriceData& d, int p, double close) {
    return date_text(d.date(p)) + "," + format_round_trip(d.open()[p]) + "," +
           format_round_trip(std::max(d.high()[p], close)) + "," + format_round_trip(std::min(d.low()[p], close)) + "," +
           format_round_trip(close) + "," + format_round_trip(d.volume()[p]);
}

void followed_tick(benchmark::State& state, const char* id, int bars, const char* format, bool ticks) {
    const auto history = sample_bars(bars, 42);
    Engine engine;
    live::FollowOptions options;
    options.format = format;
    options.source.bar_size = "H1";
    if (ticks) {
        options.source.bar_size.reset();
        options.ticks_to = "H1";
    }
    Discard sink;
    std::ostream out(&sink);
    std::ostringstream errors;
    Concealer conceal;
    live::Follower follower(engine, ParameterSet(*engine.find(id)), {}, options, "bench", conceal, out, errors);
    const int newest = bars - 1;
    // The history comes as rows already waiting do: taken together, printed once.
    follower.hold(true);
    follower.line(ticks ? "date,price" : "date,open,high,low,close,volume");
    if (ticks) {
        // The ticks of the history's bars, one at each close, then the newest bar's.
        for (int p = 0; p < bars; ++p)
            follower.line(date_text(history->date(p)) + "," + format_round_trip(history->close()[p]));
    } else {
        for (int p = 0; p < bars; ++p) follower.line(row(*history, p, history->close()[p]));
    }
    follower.hold(false);
    // The rows of the ticks to come, written out before: the price swings about the close.
    std::vector<std::string> feed;
    for (int i = 0; i < 64; ++i) {
        const double close = history->close()[newest] + 0.0001 * ((i * 7) % 13 - 6);
        // Ticks a second into the newest bar, all at one time, which a tick may share with the one before.
        feed.push_back(ticks ? date_text(history->date(newest) + 1.0 / 86400) + "," + format_round_trip(close)
                             : row(*history, newest, close));
    }
    std::size_t i = 0;
    sink.written = 0;
    for (auto _ : state) {
        follower.line(feed[i++ % feed.size()]);
        benchmark::DoNotOptimize(sink.written);
    }
    if (follower.stopped()) state.SkipWithError(follower.instance()->stop_message().c_str());
    if (errors.tellp() > 0) state.SkipWithError("the feed refused a row");
    state.counters["bytes_per_tick"] =
        benchmark::Counter(static_cast<double>(sink.written), benchmark::Counter::kAvgIterations);
}

// A thousand instruments in one feed, each with a history of its own, then
// ticks that change each one's newest bar in turn.
void many_instruments(benchmark::State& state) {
    constexpr int kInstruments = 1000, kHistory = 300;
    const auto history = sample_bars(kHistory, 7);
    Engine engine;
    Discard sink;
    std::ostream out(&sink);
    std::ostringstream errors;
    Concealer conceal;
    live::FollowOptions options;
    options.source.bar_size = "H1";
    live::FollowerByColumn feed(engine, ParameterSet(*engine.find("MVA")), {}, options, "instrument", conceal, out,
                                errors);
    auto instrument_row = [&](int i, int p, double close) {
        const std::string bar = row(*history, p, close);
        const std::size_t comma = bar.find(',');
        return bar.substr(0, comma) + ",I" + std::to_string(i) + bar.substr(comma);
    };
    feed.hold(true);
    feed.line("date,instrument,open,high,low,close,volume");
    for (int p = 0; p < kHistory; ++p)
        for (int i = 0; i < kInstruments; ++i) feed.line(instrument_row(i, p, history->close()[p]));
    feed.hold(false);
    std::vector<std::string> ticks;
    for (int k = 0; k < 100; ++k)
        for (int i = 0; i < kInstruments; ++i)
            ticks.push_back(instrument_row(i, kHistory - 1, history->close()[kHistory - 1] + 0.0001 * ((k * 7) % 13 - 6)));
    std::size_t next = 0;
    for (auto _ : state) {
        feed.line(ticks[next++ % ticks.size()]);
        benchmark::DoNotOptimize(sink.written);
    }
    if (errors.tellp() > 0) state.SkipWithError("the feed refused a row");
    state.counters["ticks_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

const bool registered = [] {
    for (const char* id : {"MVA", "EMA", "MACD", "BB", "ICH", "ZIGZAG", "FRACTAL", "PIVOT"})
        for (int bars : {3000, 100000, 1000000})
            benchmark::RegisterBenchmark(("follow/" + std::string(id) + "/" + std::to_string(bars) + "/csv").c_str(),
                                         followed_tick, id, bars, "csv", false);
    benchmark::RegisterBenchmark("follow/MACD/3000/json", followed_tick, "MACD", 3000, "json", false);
    benchmark::RegisterBenchmark("follow/MACD/1000000/json", followed_tick, "MACD", 1000000, "json", false);
    benchmark::RegisterBenchmark("follow/MACD/3000/csv/tick_to_H1", followed_tick, "MACD", 3000, "csv", true);
    benchmark::RegisterBenchmark("follow/by/1000_instruments/MVA", many_instruments);
    return true;
}();

}  // namespace
}  // namespace barwise
