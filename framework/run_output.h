#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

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
// begins, and the values as they are written, so that a run of a full
// recalculation costs a store per value. finish() records what was written;
// after a NaN or an infinity it leaves the run's periods without values and
// throws RunFault, so that none stays in the series.
class RunOutput {
public:
    // For writing every period from first to last (none when last < first).
    RunOutput(Series& s, int first, int last)
        : series_(&s), values_(s.writable_values()), first_(first), last_(last) {
        if (first <= last && (first < 0 || last >= s.size())) [[unlikely]]
            s.set(first < 0 ? first : last, 0);  // refused as outside the series
    }

    void set(int p, double v) {
        values_[p] = v;
        non_finite_ |= (std::bit_cast<std::uint64_t>(v) & kExponent) == kExponent;
    }
    // Leaves no value at p.
    void clear(int p) { values_[p] = kNoValue; }
    // What the run wrote at p.
    double value(int p) const { return values_[p]; }

    void finish() {
        if (non_finite_) [[unlikely]]
            refuse();
        if (first_ <= last_) series_->record_written(first_, last_);
    }

private:
    static constexpr std::uint64_t kExponent = 0x7ff0'0000'0000'0000;
    [[noreturn, gnu::cold, gnu::noinline]] void refuse() {
        std::fill(values_ + first_, values_ + last_ + 1, kNoValue);
        throw RunFault{};
    }

    Series* series_;
    double* values_;
    int first_, last_;
    bool non_finite_ = false;
};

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

}  // namespace barwise
