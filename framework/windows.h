#pragma once

#include <algorithm>
#include <cmath>

#include "framework/instance.h"
#include "framework/series_math.h"

// Running windows: the sum, average, deviation and extremes of the last n
// values of a series in constant work per period, for modules that would
// otherwise read the whole window again at every period.
//
// Each keeps its state per period in internal series of the instance, created
// by its constructor, so that period p is computed only from the state of
// p - 1 and the inputs of p: a newest-bar change computes p again any number
// of times, and a live feed ends bit for bit where a batch run does. Call the
// update of a window once at every period from its first period on, in order
// (the host calls Update that way); it stores the state at p and returns the
// window's value there.
//
// Two things are exact rather than rounded: a window of n equal values gives
// exactly that value as its average (and exactly 0 as its deviation), detected
// by a count of equal values in a row; and a running sum never drifts, since it
// is summed again from its window at a fixed interval.
namespace barwise {

// A running sum is summed again from its window at every period that is a
// multiple of this, so that rounding never accumulates over a long history.
inline constexpr int kResumInterval = 1024;

namespace window_detail {
inline const double* values(const Series& s) { return s.values().data(); }
// How many of the values ending at p are equal to the value at p, at most n,
// from the count at p - 1.
inline double equal_run(const double* x, int p, double run_before, double n) {
    return x[p] == x[p - 1] ? std::min(run_before + 1, n) : 1;
}
// The same count from the window alone, for the first period and after a re-sum.
double equal_run(const double* x, int p, int n);
}  // namespace window_detail

// The sum and the average of the last n values of a series.
class WindowSum {
public:
    WindowSum() = default;
    // Over the last n values of input; the first window ends at `first`, which
    // lies at least n - 1 periods after the first period of input.
    WindowSum(InstanceContext& host, const Series& input, int n, int first);

    // The sum of the n values that end at p (n times the value for equal values).
    double sum(int p) { return update(p).sum; }
    // Their average: exactly the value when all n are equal.
    double average(int p) {
        const State s = update(p);
        return s.equal ? window_detail::values(*input_)[p] : s.sum / count_;
    }

private:
    struct State {
        double sum;
        bool equal;
    };
    State update(int p) {
        const double* x = window_detail::values(*input_);
        if (p == first_ || p % kResumInterval == 0) return resum(p);
        const double run = window_detail::equal_run(x, p, window_detail::values(*runs_)[p - 1], count_);
        const bool equal = run == count_;
        const double sum = equal ? count_ * x[p] : window_detail::values(*sums_)[p - 1] + (x[p] - x[p - n_]);
        runs_->set(p, run);
        sums_->set(p, sum);
        return State{sum, equal};
    }
    State resum(int p);

    const Series* input_ = nullptr;
    int n_ = 0, first_ = 0;
    double count_ = 0;  // n, as the divisor
    Series* sums_ = nullptr;
    Series* runs_ = nullptr;  // equal values ending at p, at most n
};

// The weighted sums of the last n values with the weights 1..n from the oldest
// to the newest: their linear weighted average and the least-squares line
// through them.
class WeightedWindowSum {
public:
    WeightedWindowSum() = default;
    WeightedWindowSum(InstanceContext& host, const Series& input, int n, int first);

    // The sum of (i + 1) x_i over the window divided by n(n + 1)/2.
    double linear_weighted_average(int p) {
        if (update(p)) return window_detail::values(*input_)[p];
        return window_detail::values(*weighted_)[p] / weight_total_;
    }
    // The least-squares line through (i, x_i), i = 0..n-1, at i = n - 1.
    double regression_value(int p);

private:
    // True when the n values are equal.
    bool update(int p) {
        const double* x = window_detail::values(*input_);
        if (p == first_ || p % kResumInterval == 0) return resum(p);
        // The window moves one period: every weight drops by one, the oldest value leaves.
        const double* sums = window_detail::values(*sums_);
        const double run = window_detail::equal_run(x, p, window_detail::values(*runs_)[p - 1], count_);
        store(p, run, sums[p - 1] + (x[p] - x[p - n_]),
              window_detail::values(*weighted_)[p - 1] + (count_ * x[p] - sums[p - 1]));
        return run == count_;
    }
    bool resum(int p);
    // Equal values store their exact sums, which also drops what rounding left.
    void store(int p, double run, double total, double weighted) {
        const double x = window_detail::values(*input_)[p];
        runs_->set(p, run);
        sums_->set(p, run == count_ ? count_ * x : total);
        weighted_->set(p, run == count_ ? weight_total_ * x : weighted);
    }

    const Series* input_ = nullptr;
    int n_ = 0, first_ = 0;
    double count_ = 0, weight_total_ = 0;  // n and n(n + 1)/2
    Series* sums_ = nullptr;
    Series* weighted_ = nullptr;
    Series* runs_ = nullptr;
};

// The average and the population standard deviation of the last n values, from
// their sums and sums of squares about an anchor near them: a value of the
// window at the latest re-sum, which happens every period that is a multiple of
// a power of two at least n, so the anchor stays close and the squares do not
// cancel.
class WindowMoments {
public:
    WindowMoments() = default;
    WindowMoments(InstanceContext& host, const Series& input, int n, int first);

    struct Moments {
        double average, deviation;
    };
    // Exactly the value and 0 when all n values are equal; never a negative variance.
    Moments update(int p) {
        const double* x = window_detail::values(*input_);
        const int anchored_at = anchor_period(p);
        if (anchored_at == p) {
            resum(p);
        } else {
            const double run = window_detail::equal_run(x, p, window_detail::values(*runs_)[p - 1], count_);
            runs_->set(p, run);
            const double a = x[anchored_at], in = x[p] - a, out = x[p - n_] - a;
            sums_->set(p, window_detail::values(*sums_)[p - 1] + (in - out));
            squares_->set(p, window_detail::values(*squares_)[p - 1] + (in - out) * (in + out));
        }
        if (window_detail::values(*runs_)[p] == count_) return Moments{x[p], 0};
        const double mean = window_detail::values(*sums_)[p] / count_;
        const double variance = window_detail::values(*squares_)[p] / count_ - mean * mean;
        return Moments{x[anchored_at] + mean, variance > 0 ? std::sqrt(variance) : 0};
    }

private:
    int anchor_period(int p) const { return std::max(first_, p & ~(interval_ - 1)); }
    void resum(int p);

    const Series* input_ = nullptr;
    int n_ = 0, first_ = 0, interval_ = 1;
    double count_ = 0;
    Series* sums_ = nullptr;     // of x - anchor
    Series* squares_ = nullptr;  // of (x - anchor)^2
    Series* runs_ = nullptr;
};

// The lowest or the highest of the last n values and, when asked for, the
// earliest period that holds it, by blocks of n periods aligned on multiples of
// n (van Herk and Gil-Werman): the extreme from the start of the block of p to
// p, and the extremes from each period of the block before to that block's
// end, computed once when a block begins. A window that does not begin a block
// spans the end of the block before and the start of its own.
enum class ExtremeKind { Lowest, Highest };
enum class ExtremePeriods { Kept, NotKept };

template <ExtremeKind kind>
class WindowExtreme {
public:
    WindowExtreme() = default;
    // With NotKept, the period of every extreme reads -1.
    WindowExtreme(InstanceContext& host, const Series& input, int n, int first, ExtremePeriods periods);

    Extreme update(int p) {
        const int offset = offset_in_block(p);
        Extreme to_p;
        if (p == first_) {
            to_p = start(p);
        } else {
            if (offset == 0) close_block(p - n_);
            to_p = step(p, offset);
        }
        if (offset == n_ - 1) return to_p;  // the window is the block
        // The earlier part wins a tie: the earliest period holds the extreme.
        const Extreme from_q = extreme_at(*suffix_, suffix_at_, p - n_ + 1);
        return beats(to_p.value, from_q.value) ? to_p : from_q;
    }

private:
    static bool beats(double a, double b) { return kind == ExtremeKind::Lowest ? a < b : a > b; }
    static Extreme extreme_at(const Series& values, const Series* periods, int p) {
        return Extreme{window_detail::values(values)[p],
                       periods ? static_cast<int>(window_detail::values(*periods)[p]) : -1};
    }
    static void store(Series& values, Series* periods, int p, Extreme e) {
        values.set(p, e.value);
        if (periods) periods->set(p, e.period);
    }
    // p % n, with the block's start remembered: consecutive periods share it.
    int offset_in_block(int p) {
        if (p < block_start_ || p >= block_start_ + n_) block_start_ = p - p % n_;
        return p - block_start_;
    }
    // The extreme from the start of p's block to p.
    Extreme step(int p, int offset) {
        Extreme e{window_detail::values(*input_)[p], prefix_at_ ? p : -1};
        if (offset != 0 && p > prefix_first_) {
            const Extreme before = extreme_at(*prefix_, prefix_at_, p - 1);
            if (!beats(e.value, before.value)) e = before;
        }
        store(*prefix_, prefix_at_, p, e);
        // Until the block closes; written here so that every period is rewritten.
        store(*suffix_, suffix_at_, p, e);
        return e;
    }
    Extreme start(int p);
    void close_block(int start);

    const Series* input_ = nullptr;
    int n_ = 1, first_ = 0;
    int prefix_first_ = 0;  // the start of the first window's last block
    int suffix_first_ = 0;  // the start of its first block
    int block_start_ = 0;   // of the period last computed
    Series* prefix_ = nullptr;  // from the block's start to p
    Series* suffix_ = nullptr;  // from p to the block's end
    Series* prefix_at_ = nullptr;  // their periods, when kept
    Series* suffix_at_ = nullptr;
};

// The lowest low and the highest high of the last n bars of a bar source, or
// the extremes of a tick source's series.
class WindowRange {
public:
    WindowRange() = default;
    WindowRange(InstanceContext& host, const PriceSource& source, int n, int first,
                ExtremePeriods periods = ExtremePeriods::NotKept);

    MinMax update(int p) { return MinMax{lowest_.update(p), highest_.update(p)}; }

private:
    WindowExtreme<ExtremeKind::Lowest> lowest_;
    WindowExtreme<ExtremeKind::Highest> highest_;
};

}  // namespace barwise
