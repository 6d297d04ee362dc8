#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <initializer_list>

#include "framework/failure.h"
#include "framework/series.h"

namespace barwise {

// Thrown by RunOutput::finish when a run wrote NaN or an infinity: the
// typed loop then computes the run's periods again one by one, and Series::set
// stops the instance at the first such value, with its message, as if the
// run had never been. Should one ever escape that loop, it still stops the instance.
struct RunFault : Stop {
    RunFault() : Stop("a value computed was NaN or infinite") {}
};

// The values of one series over a run of periods, written straight into its
// storage: the periods are checked against the series once, when the run
// begins, and the values once the run is written, in a pass over them while
// they are still in the cache, so that the loop that computes them costs a
// store per value. Each period of the run is written once, by set or by
// clear. finish() records what was written; a NaN or an infinity that set
// wrote leaves the run's periods without values and throws RunFault, so that
// none stays in the series and the typed loop computes the run again period
// by period. The outputs of one loop are finished together, finish(a, b, ...),
// so that such a value in any of them leaves none of them with values.
class RunOutput {
public:
    // For writing every period from first to last (none when last < first).
    RunOutput(Series& s, int first, int last)
        : series_(&s), values_(s.writable_values()), first_(first), last_(last) {
        if (first <= last && (first < 0 || last >= s.size())) [[unlikely]]
            s.set(first < 0 ? first : last, 0);  // refused as outside the series
    }

    void set(int p, double v) { values_[p] = v; }
    // Leaves no value at p.
    void clear(int p) {
        values_[p] = kNoValue;
        ++cleared_;
    }
    // What the run wrote at p.
    double value(int p) const { return values_[p]; }

    void finish();

private:
    template <class... Outputs>
    friend void finish(RunOutput& output, Outputs&... outputs);

    // Whether every value without one is a period cleared: else set was given a NaN or an infinity.
    bool sound() const { return first_ > last_ || non_finite(values_ + first_, last_ - first_ + 1) == cleared_; }
    void record() const {
        if (first_ <= last_) series_->record_written(first_, last_);
    }
    struct Periods {
        double* values;
        int first, last;
    };
    Periods periods() const { return Periods{values_, first_, last_}; }

    static int non_finite(const double* values, int count) {
        // A value is NaN or infinite when its exponent bits are all ones: adding
        // one at the exponent's lowest bit then carries into the sign bit. In
        // integers, so that the pass runs two values an instruction; unrolled, so
        // that the loop's own count and branch do not cost as much as the check.
        constexpr std::uint64_t kExponent = 0x7ff0'0000'0000'0000, kLowest = 0x0010'0000'0000'0000;
        std::uint64_t carried = 0;
#pragma GCC unroll 4
        for (int i = 0; i < count; ++i)
            carried += ((std::bit_cast<std::uint64_t>(values[i]) & kExponent) + kLowest) >> 63;
        return static_cast<int>(carried);
    }
    // Static and given the periods by value, so that the run's own members need not
    // leave the registers of the loop.
    [[noreturn, gnu::cold, gnu::noinline]] static void refuse(std::initializer_list<Periods> outputs) {
        for (const Periods& o : outputs)
            if (o.first <= o.last) std::fill(o.values + o.first, o.values + o.last + 1, kNoValue);
        throw RunFault{};
    }

    Series* series_;
    double* values_;
    int first_, last_;
    int cleared_ = 0;
};

// Finishes the runs of the outputs one loop wrote: each one's values are
// checked, and only then are they recorded; a NaN or an infinity in any leaves
// all of them without values at their periods and throws RunFault.
template <class... Outputs>
void finish(RunOutput& output, Outputs&... outputs) {
    if (!(output.sound() && (outputs.sound() && ...))) [[unlikely]]
        RunOutput::refuse({output.periods(), outputs.periods()...});
    output.record();
    (outputs.record(), ...);
}

inline void RunOutput::finish() { barwise::finish(*this); }

// The values of `from` at first..last written into `into`, as one run.
inline void copy(const Series& from, Series& into, int first, int last) {
    if (first > last) return;
    RunOutput out(into, first, last);
    if (last < from.size()) {
        const double* values = from.values().data();
        for (int p = first; p <= last; ++p) out.set(p, values[p]);
    } else {
        for (int p = first; p <= last; ++p) out.set(p, from[p]);
    }
    out.finish();
}

// A line that is its own running state, at first..last as one run (first at
// or after `start`): at `start` seed(p), after it next(p, the line at p - 1),
// the value before the run read back from the line.
template <class Seed, class Next>
void run_own_state(Series& line, int start, int first, int last, Seed&& seed, Next&& next) {
    first = std::max(first, start);
    if (first > last) return;
    double before = line[first - 1];  // none at start
    RunOutput out(line, first, last);
    for (int p = first; p <= last; ++p) {
        before = p == start ? seed(p) : next(p, before);
        out.set(p, before);
    }
    out.finish();
}

// a - b at first..last written into `into`, as one run.
inline void difference(const Series& a, const Series& b, Series& into, int first, int last) {
    if (first > last) return;
    RunOutput out(into, first, last);
    for (int p = first; p <= last; ++p) out.set(p, a[p] - b[p]);
    out.finish();
}

}  // namespace barwise
