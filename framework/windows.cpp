#include "framework/windows.h"

#include <bit>

namespace barwise {

namespace window_detail {
double equal_run(const double* x, int p, int n) {
    int run = 1;
    while (run < n && x[p - run] == x[p]) ++run;
    return run;
}
}  // namespace window_detail

using window_detail::values;

// ---------------------------------------------------------------- WindowSum

WindowSum::WindowSum(InstanceContext& host, const Series& input, int n, int first)
    : input_(&input),
      n_(n),
      first_(first),
      count_(n),
      sums_(&host.create_internal(first, 0)),
      runs_(&host.create_internal(first, 0)) {}

WindowSum::State WindowSum::resum(int p) {
    const double* x = values(*input_);
    const double run = window_detail::equal_run(x, p, n_);
    const bool equal = run == count_;
    const double total = equal ? count_ * x[p] : barwise::sum(*input_, last_n(p, n_));
    runs_->set(p, run);
    sums_->set(p, total);
    return State{total, equal};
}

// ---------------------------------------------------------------- WeightedWindowSum

WeightedWindowSum::WeightedWindowSum(InstanceContext& host, const Series& input, int n, int first)
    : input_(&input),
      n_(n),
      first_(first),
      count_(n),
      weight_total_(n * (n + 1) / 2.0),
      sums_(&host.create_internal(first, 0)),
      weighted_(&host.create_internal(first, 0)),
      runs_(&host.create_internal(first, 0)) {}

bool WeightedWindowSum::resum(int p) {
    const double* x = values(*input_);
    const double run = window_detail::equal_run(x, p, n_);
    runs_->set(p, run);
    double total = 0, weighted = 0;
    for (int i = 0; i < n_; ++i) {
        const double v = x[p - n_ + 1 + i];
        total += v;
        weighted += (i + 1) * v;
    }
    store(p, run, total, weighted);
    return run == count_;
}

double WeightedWindowSum::regression_value(int p) {
    if (update(p)) return values(*input_)[p];
    const double n = n_, total = (*sums_)[p];
    // The x-coordinates 0..n-1 have the mean (n - 1)/2 and the sum of squared
    // deviations n(n^2 - 1)/12; the weights 1..n are those coordinates plus one.
    const double mean_x = (n - 1) / 2;
    const double sxx = n * (n * n - 1) / 12;
    const double sxy = ((*weighted_)[p] - total) - mean_x * total;
    return total / n + sxy / sxx * mean_x;
}

// ---------------------------------------------------------------- WindowMoments

WindowMoments::WindowMoments(InstanceContext& host, const Series& input, int n, int first)
    : input_(&input),
      n_(n),
      first_(first),
      interval_(static_cast<int>(std::bit_ceil(static_cast<unsigned>(std::max(n, 32))))),
      count_(n),
      sums_(&host.create_internal(first, 0)),
      squares_(&host.create_internal(first, 0)),
      runs_(&host.create_internal(first, 0)) {}

void WindowMoments::resum(int p) {
    const double* x = values(*input_);
    runs_->set(p, window_detail::equal_run(x, p, n_));
    const double a = x[p];
    double total = 0, squares = 0;
    for (int i = p - n_ + 1; i <= p; ++i) {
        const double d = x[i] - a;
        total += d;
        squares += d * d;
    }
    sums_->set(p, total);
    squares_->set(p, squares);
}

// ---------------------------------------------------------------- WindowExtreme

template <ExtremeKind kind>
WindowExtreme<kind>::WindowExtreme(InstanceContext& host, const Series& input, int n, int first,
                                   ExtremePeriods periods)
    : input_(&input), n_(n), first_(first) {
    // The first window spans the end of one block and the start of the next (or one block).
    const int oldest = first - n + 1;
    prefix_first_ = std::max(input.first_period(), first - first % n);
    suffix_first_ = std::max(input.first_period(), oldest - oldest % n);
    prefix_ = &host.create_internal(prefix_first_, 0);
    suffix_ = &host.create_internal(suffix_first_, 0);
    if (periods == ExtremePeriods::Kept) {
        prefix_at_ = &host.create_internal(prefix_first_, 0);
        suffix_at_ = &host.create_internal(suffix_first_, 0);
    }
}

template <ExtremeKind kind>
Extreme WindowExtreme<kind>::start(int p) {
    const int block = p - p % n_;
    Extreme e{};
    for (int t = prefix_first_; t <= p; ++t) e = step(t, t - block);
    if (p - n_ + 1 < block) close_block(block - n_);
    return e;
}

template <ExtremeKind kind>
void WindowExtreme<kind>::close_block(int start) {
    const double* x = values(*input_);
    const int end = start + n_ - 1;
    Extreme e{x[end], suffix_at_ ? end : -1};
    for (int t = end;; --t) {
        // Backwards, so a tie moves the extreme to the earlier period.
        if (!beats(e.value, x[t])) e = Extreme{x[t], suffix_at_ ? t : -1};
        store(*suffix_, suffix_at_, t, e);
        if (t == std::max(start, suffix_first_)) break;
    }
}

template class WindowExtreme<ExtremeKind::Lowest>;
template class WindowExtreme<ExtremeKind::Highest>;

// ---------------------------------------------------------------- WindowRange

WindowRange::WindowRange(InstanceContext& host, const PriceSource& source, int n, int first, ExtremePeriods periods)
    : lowest_(host, source.is_bar_source() ? source.low() : source.tick(), n, first, periods),
      highest_(host, source.is_bar_source() ? source.high() : source.tick(), n, first, periods) {}

}  // namespace barwise
