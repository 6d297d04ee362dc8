#pragma once

#include <cstddef>
#include <vector>

namespace barwise {

// Periods from first to last, both included.
struct PeriodRange {
    int first = 0, last = -1;
    friend bool operator==(const PeriodRange&, const PeriodRange&) = default;
};

// The periods of a series (or a marker output) written since they were last
// taken: the write itself records its period, so that the host learns what an
// update changed without comparing values.
//
// Writes mostly come in runs (the newest period again and again, the periods
// of a recalculation in order, a leg redrawn), so the record keeps one open
// range, which a write inside costs nothing to record and a write next to
// extends, and parks the others. A series asks covers() on every write, in
// place of its bounds check: the open range lies inside the series.
class WrittenPeriods {
public:
    bool covers(int p) const {
        return static_cast<unsigned>(p) - static_cast<unsigned>(first_) < static_cast<unsigned>(count_);
    }
    // Records period p, which covers() does not hold.
    void add(int p);
    // Records first to last, which then becomes the open range (a recalculation
    // opens it over the whole series before it writes).
    void add(int first, int last);
    bool empty() const { return count_ == 0 && parked_.empty(); }
    // Every period recorded, oldest first, runs joined; the record is empty after.
    std::vector<PeriodRange> take();
    void clear() {
        first_ = count_ = 0;
        parked_.clear();
    }
    // The series now holds `size` periods: nothing past them stays recorded.
    void shrink(int size);

private:
    void park();

    int first_ = 0, count_ = 0;  // the open range
    std::vector<PeriodRange> parked_;
    std::size_t most_parked_ = 64;  // parked runs are joined past this many
};

// Joins overlapping and neighbouring ranges, oldest first.
std::vector<PeriodRange> joined(std::vector<PeriodRange> ranges);

}  // namespace barwise
