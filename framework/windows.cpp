#include "framework/windows.h"

#include <bit>
#include <string>

#include "framework/failure.h"

namespace barwise {

using window_detail::values;

// ---------------------------------------------------------------- WindowSum

WindowSum::WindowSum(InstanceContext&, const Series& input, int n, int first, Neighbours neighbours)
    : input_(&input), n_(n), first_(first), count_(n), inverse_(1.0 / n), neighbours_(neighbours) {}

// ---------------------------------------------------------------- WeightedWindowSum

WeightedWindowSum::WeightedWindowSum(InstanceContext&, const Series& input, int n, int first)
    : input_(&input),
      n_(n),
      first_(first),
      count_(n),
      weight_total_(n * (n + 1) / 2.0),
      inverse_(1.0 / n),
      inverse_weight_total_(1 / weight_total_),
      // The x-coordinates 0..n-1 have the mean (n - 1)/2 and the sum of squared
      // deviations n(n^2 - 1)/12: the slope is multiplied by their ratio.
      slope_at_newest_(n > 1 ? (n - 1) / 2.0 / (count_ * (count_ * count_ - 1) / 12) : 0) {}

// ---------------------------------------------------------------- WindowMoments

WindowMoments::WindowMoments(InstanceContext&, const Series& input, int n, int first)
    : input_(&input),
      n_(n),
      first_(first),
      interval_(static_cast<int>(std::bit_ceil(static_cast<unsigned>(std::max(n, 32))))),
      count_(n),
      inverse_(1.0 / n) {}

// ---------------------------------------------------------------- WindowExtreme

template <ExtremeKind kind>
WindowExtreme<kind>::WindowExtreme(InstanceContext&, const Series& input, int n, int first, ExtremePeriods periods)
    : input_(&input), n_(n), first_(first), kept_(periods == ExtremePeriods::Kept), suffix_(static_cast<std::size_t>(n)) {
    // The first window spans the end of one block and the start of the next (or one block).
    const int oldest = first - n + 1;
    // With n = 5, first = 12 and an input starting at 7, the oldest period is 8, so the prefix
    // starts at 10 and the suffix at 7 instead of its block's start, 5.
    prefix_first_ = std::max(input.first_period(), first - first % n);
    suffix_first_ = std::max(input.first_period(), oldest - oldest % n);
}

template <ExtremeKind kind>
Extreme WindowExtreme<kind>::rebuild_prefix(const double* x, int q) {
    // A prefix starts with the block that holds q, but never before prefix_first_.
    const int from = std::max(prefix_first_, q - q % n_);
    Extreme e{x[from], kept_ ? from : -1};
    for (int t = from + 1; t <= q; ++t)
        if (beats(x[t], e.value)) e = Extreme{x[t], kept_ ? t : -1};
    carried_.keep(q, e);
    return e;
}

// Fills suffix_ so that slot i holds the extreme from start + i to the block's end: for the lowest
// of 4, 7, 5 the slots are 4, 5, 5. The block must be complete, as the scan begins at its last
// period.
template <ExtremeKind kind>
void WindowExtreme<kind>::close_block(const double* x, int start) {
    const int end = start + n_ - 1;
    Extreme e{x[end], kept_ ? end : -1};
    for (int t = end;; --t) {
        // Backwards, so a tie moves the extreme to the earlier period.
        if (!beats(e.value, x[t])) e = Extreme{x[t], kept_ ? t : -1};
        suffix_[static_cast<std::size_t>(t - start)] = e;
        // Slots for periods before suffix_first_ are not written here.
        if (t == std::max(start, suffix_first_)) break;
    }
    suffix_block_ = start;
}

// The member templates are defined in this source file, so both kinds are instantiated here for
// other files to link against.
template class WindowExtreme<ExtremeKind::Lowest>;
template class WindowExtreme<ExtremeKind::Highest>;

// ---------------------------------------------------------------- WindowRange

namespace {

// A first window that would begin before the source's first period reads what
// is not there: a module that asks for one has its periods wrong.
int checked_first(const PriceSource& source, int n, int first) {
    if (n < 1 || first - n + 1 < source.first_period())
        throw Stop("a window of " + std::to_string(n) + " periods to period " + std::to_string(first) +
                   " begins before the first period of the source, " + std::to_string(source.first_period()));
    return first;
}

}  // namespace

WindowRange::WindowRange(InstanceContext& host, const PriceSource& source, int n, int first, ExtremePeriods periods)
    : lowest_(host, source.is_bar_source() ? source.low() : source.tick(), n, checked_first(source, n, first), periods),
      highest_(host, source.is_bar_source() ? source.high() : source.tick(), n, first, periods) {}

}  // namespace barwise
