#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "framework/branchless.h"
#include "framework/instance.h"
#include "framework/run_output.h"
#include "framework/series_math.h"

// Running windows: the sum, average, deviation and extremes of the last n
// values of a series in constant work per period, for modules that would
// otherwise read the whole window again at every period.
//
// Period p is computed only from the state of p - 1 and the inputs of p, so a
// newest-bar change computes p again any number of times and a live feed ends
// bit for bit where a batch run does. The state lives in the window itself
// rather than in a series per period (writing such series was most of the
// cost): it carries the states after the period last computed and after the
// one before it, so that the next period and the newest period again both find
// the state of p - 1. Any other call (a recompute from an earlier period, a
// recalculation from the first) rebuilds that state from the latest period at
// or before it that is computed from the window alone (the first period and
// each re-sum), replaying the same arithmetic, so every order of calls gives
// the sequential values to the bit. Call the update of a window at every
// period from its first period on; each call returns the window's value there.
//
// Two things are exact rather than rounded: a window of n equal values gives
// exactly that value as its average (and exactly 0 as its deviation), detected
// by a count of equal values in a row; and a running sum never drifts, since it
// is summed again from its window at a fixed interval.
namespace barwise {

// A running sum is summed again from its window at every period that is a
// multiple of this, so that rounding never accumulates over a long history.
inline constexpr int kResumInterval = 1024;

// Whether the neighbouring values of a window's input are often equal (a series
// of rises, which is 0 wherever the price fell) or seldom (a price).
enum class Neighbours { SeldomEqual, OftenEqual };

namespace window_detail {
inline const double* values(const Series& s) { return s.values().data(); }
// Two periods side by side in one register (two lanes of the same operations).
using Pair = double __attribute__((vector_size(16)));
using PairBits = std::int64_t __attribute__((vector_size(16)));
inline Pair pair_at(const double* x) {
    Pair v;
    std::memcpy(&v, x, sizeof v);
    return v;
}
inline Pair pair_of(double v) { return Pair{v, v}; }
// std::fabs of both lanes: the sign bits cleared.
inline Pair absolute(Pair v) {
    return reinterpret_cast<Pair>(reinterpret_cast<PairBits>(v) & PairBits{INT64_MAX, INT64_MAX});
}
// How many of the values ending at p are equal to the value at p, at most n,
// from the count at p - 1. Over prices, neighbours are seldom equal and a
// branch costs nothing; over a series of moves and no moves (the rises of a
// price, say) whether they are follows the data, and the count is chosen
// without a branch.
inline int equal_run(const double* x, int p, int run_before, int n) {
    return x[p] == x[p - 1] ? std::min(run_before + 1, n) : 1;
}
inline int equal_run_without_branch(const double* x, int p, int run_before, int n) {
    const int equal = x[p] == x[p - 1];
    return 1 + ((std::min(run_before + 1, n) - 1) & -equal);
}
// The same count from the window alone, for the first period and after a re-sum.
inline int equal_run(const double* x, int p, int n) {
    int run = 1;
    while (run < n && x[p - run] == x[p]) ++run;
    return run;
}
// The sum of the n values that end at p, added up oldest first from 0 as sum() adds them.
inline double sum(const double* x, int p, int n) {
    double total = 0;
    for (int i = p - n + 1; i <= p; ++i) total += x[i];
    return total;
}
// The latest period at or before q where a running sum is summed again from its
// window: its first period and every multiple of kResumInterval after it.
inline int latest_resum(int q, int first) { return std::max(first, q & ~(kResumInterval - 1)); }

// The first period from `from` to before `to` whose value equals the one
// before it, or `to`: eight periods at a time, two an instruction.
inline int next_equal_to_the_one_before(const double* x, int from, int to) {
    int q = from;
    for (; q + 8 <= to; q += 8) {
        const PairBits equal = (pair_at(x + q) == pair_at(x + q - 1)) | (pair_at(x + q + 2) == pair_at(x + q + 1)) |
                               (pair_at(x + q + 4) == pair_at(x + q + 3)) | (pair_at(x + q + 6) == pair_at(x + q + 5));
        if (equal[0] | equal[1]) break;
    }
    for (; q < to; ++q)
        if (x[q] == x[q - 1]) return q;
    return to;
}

// The state of a running sum over a run of periods in order, held in the run
// (a local of the loop that computes the periods) rather than carried through
// memory from one period to the next: after p, from the window alone at its
// re-sum periods (w.resum), else one step on from the state after p - 1
// (w.step, which also gets the latest re-sum period).
template <class Window, class State>
class Run {
public:
    // The state after p, the period after the one before (the first: `first` of the run).
    const State& next(int p) {
        // Through locals: a state whose address the step is given is not kept in a register.
        const State before = state_;
        const State state = resum_or_step(p, before);
        before_ = before;
        state_ = state;
        last_ = p;
        return state_;
    }

    // f(p, the state after p) for p from first (the period after the one
    // before) to last, the states next(p) gives, over an input that holds its
    // values from first to last. A window of equal values needs equal
    // neighbours, and over prices there are seldom any: the periods up to the
    // next value equal to the one before it are found first, and in that
    // stretch the count of equal values is 1 at every period and the step is
    // given it (w.step_with_run) rather than counting it.
    template <class F>
    void for_each(int first, int last, F&& f) {
        if (last < first) return;
        State state = state_, before = before_;
        for (int p = first; p <= last;) {
            before = state;
            state = resum_or_step(p, before);
            f(p, std::as_const(state));
            ++p;
            const int end = w_->equal_neighbours_seldom()
                                ? next_equal_to_the_one_before(x_, p, std::min(last + 1, next_resum_))
                                : p;
            for (; p < end; ++p) {
                before = state;
                state = w_->step_with_run(x_, p, from_, before, 1);
                f(p, std::as_const(state));
            }
        }
        before_ = before;
        state_ = state;
        last_ = last;
    }

protected:
    const Window& window() const { return *w_; }
    const double* input() const { return x_; }
    // The latest re-sum at or before the period last computed.
    int resummed_at() const { return from_; }

private:
    template <class>
    friend class Carried;

    State resum_or_step(int p, const State& before) {
        if (p == next_resum_) [[unlikely]] {
            from_ = p;
            next_resum_ = (p & ~(interval_ - 1)) + interval_;
            return w_->resum(x_, p);
        }
        return w_->template step<Choice::Bits>(x_, p, from_, before);
    }

    const Window* w_ = nullptr;
    const double* x_ = nullptr;
    int first_ = 0, last_ = -1;
    int interval_ = 1;     // between re-sums, a power of two
    int from_ = 0;         // the latest re-sum at or before the period last computed
    int next_resum_ = 0;   // the first re-sum after it
    State state_{}, before_{};
};

// The state of a window after the period last computed and after the one
// before it, each in the slot of its period's parity, so that neither the next
// period nor the newest one computed again moves anything.
template <class State>
class Carried {
public:
    // The state after p - 1, when it is carried.
    const State* before(int p) const {
        const Slot& s = slots_[(p - 1) & 1];
        return s.period == p - 1 ? &s.state : nullptr;
    }
    void keep(int p, const State& state) { slots_[p & 1] = Slot{p, state}; }

    // The state after p alone: one period of a run, without the run's bookkeeping.
    template <class Window>
    State advance(const Window& w, const double* x, int p) {
        const int from = w.resum_period(p);
        State s;
        if (from == p) {
            s = w.resum(x, p);
        } else {
            const State* carried = before(p);
            s = w.step(x, p, from, carried ? *carried : rebuild(w, x, p - 1));
        }
        keep(p, s);
        return s;
    }

    // A run from period `first`: the state after first - 1 carried, or
    // rebuilt, unless first is a re-sum period.
    template <class R, class Window>
    R run(const Window& w, const double* x, int first) {
        R r;
        r.w_ = &w;
        r.x_ = x;
        r.first_ = first;
        r.last_ = first - 1;
        r.interval_ = w.resum_interval();
        r.from_ = w.resum_period(first);
        if (r.from_ != first) {
            r.next_resum_ = (first & ~(r.interval_ - 1)) + r.interval_;
            const State* carried = before(first);
            r.state_ = carried ? *carried : rebuild(w, x, first - 1);
        } else {
            r.next_resum_ = first;
        }
        return r;
    }
    // Carries the states after the run's last period and after the one before.
    template <class Window>
    void keep(const Run<Window, State>& r) {
        if (r.last_ > r.first_) keep(r.last_ - 1, r.before_);
        if (r.last_ >= r.first_) keep(r.last_, r.state_);
    }

private:
    // The state after q from the latest re-sum at or before it, by the same steps.
    template <class Window>
    [[gnu::noinline]] State rebuild(const Window& w, const double* x, int q) {
        const int from = w.resum_period(q);
        State s = w.resum(x, from);
        for (int t = from + 1; t <= q; ++t) s = w.step(x, t, from, s);
        keep(q, s);
        return s;
    }

    struct Slot {
        int period = std::numeric_limits<int>::min();
        State state{};
    };
    Slot slots_[2];
};
}  // namespace window_detail

// The sum and the average of the last n values of a series.
class WindowSum {
public:
    WindowSum() = default;
    // Over the last n values of input; the first window ends at `first`, which
    // lies at least n - 1 periods after the first period of input.
    // `neighbours`: whether the input's neighbouring values are often equal (a series of rises, say).
    WindowSum(InstanceContext& host, const Series& input, int n, int first,
              Neighbours neighbours = Neighbours::SeldomEqual);

private:
    struct State {
        double sum;
        int run;  // equal values ending at p, at most n
    };

public:
    // The windows of a run of periods in order, one call a period, from run(first).
    class Run : public window_detail::Run<WindowSum, State> {
    public:
        double sum(int p) { return next(p).sum; }
        double average(int p) { return window().average_of(next(p), input(), p); }
    };
    Run run(int first) { return carried_.run<Run>(*this, window_detail::values(*input_), first); }
    // After a run: its last window is carried to the next period.
    void keep(const Run& r) { carried_.keep(r); }
    // The averages at first..last written into a series, as one run.
    void average_into(Series& into, int first, int last) {
        if (first > last) return;
        Run r = run(first);
        RunOutput out(into, first, last);
        for (int p = first; p <= last; ++p) out.set(p, r.average(p));
        keep(r);
        out.finish();
    }

    // The sum of the n values that end at p (n times the value for equal values).
    double sum(int p) { return update(p).sum; }
    // Their average: exactly the value when all n are equal.
    double average(int p) { return average_of(update(p), window_detail::values(*input_), p); }

private:
    State update(int p) { return carried_.advance(*this, window_detail::values(*input_), p); }
    double average_of(const State& s, const double* x, int p) const {
        return s.run == n_ ? x[p] : s.sum * inverse_;
    }
    friend class window_detail::Carried<State>;
    friend class window_detail::Run<WindowSum, State>;
    int resum_period(int q) const { return window_detail::latest_resum(q, first_); }
    static int resum_interval() { return kResumInterval; }
    State resum(const double* x, int p) const;
    // Over a run of periods (Choice::Bits), without a branch where neighbours are often equal.
    template <Choice how = Choice::Branch>
    State step(const double* x, int p, int, const State& before) const {
        const int run = how == Choice::Bits && neighbours_ == Neighbours::OftenEqual
                            ? window_detail::equal_run_without_branch(x, p, before.run, n_)
                            : window_detail::equal_run(x, p, before.run, n_);
        // A branch, and seldom taken: chosen without one, the running sum would wait at
        // every period on the count of equal values.
        if (run == n_) [[unlikely]]
            return State{count_ * x[p], run};
        return State{before.sum + (x[p] - x[p - n_]), run};
    }

    const Series* input_ = nullptr;
    int n_ = 0, first_ = 0;
    double count_ = 0, inverse_ = 0;  // n and 1/n, multiplied by rather than divided by
    Neighbours neighbours_ = Neighbours::SeldomEqual;
    window_detail::Carried<State> carried_;
};

// The weighted sums of the last n values with the weights 1..n from the oldest
// to the newest: their linear weighted average and the least-squares line
// through them.
class WeightedWindowSum {
public:
    WeightedWindowSum() = default;
    WeightedWindowSum(InstanceContext& host, const Series& input, int n, int first);

private:
    struct State {
        // Not side by side: packed into one vector register, the running sum
        // would wait on the weighted sum's inputs at every period.
        double sum;
        int run;
        double weighted;
    };

public:
    // The windows of a run of periods in order, one call a period, from run(first).
    class Run : public window_detail::Run<WeightedWindowSum, State> {
    public:
        double linear_weighted_average(int p) { return window().weighted_average_of(next(p), input(), p); }
        double regression_value(int p) { return window().regression_of(next(p), input(), p); }
    };
    Run run(int first) { return carried_.run<Run>(*this, window_detail::values(*input_), first); }
    void keep(const Run& r) { carried_.keep(r); }

    // The sum of (i + 1) x_i over the window divided by n(n + 1)/2.
    double linear_weighted_average(int p) { return weighted_average_of(update(p), window_detail::values(*input_), p); }
    // The least-squares line through (i, x_i), i = 0..n-1, at i = n - 1.
    double regression_value(int p) { return regression_of(update(p), window_detail::values(*input_), p); }

private:
    State update(int p) { return carried_.advance(*this, window_detail::values(*input_), p); }
    double weighted_average_of(const State& s, const double* x, int p) const {
        return s.run == n_ ? x[p] : s.weighted * inverse_weight_total_;
    }
    double regression_of(const State& s, const double* x, int p) const {
        if (s.run == n_) return x[p];
        // The weights 1..n are the x-coordinates plus one; their mean is (n - 1)/2.
        const double total = s.sum, mean_x = (count_ - 1) / 2;
        const double sxy = (s.weighted - total) - mean_x * total;
        return total * inverse_ + sxy * slope_at_newest_;
    }
    friend class window_detail::Carried<State>;
    friend class window_detail::Run<WeightedWindowSum, State>;
    int resum_period(int q) const { return window_detail::latest_resum(q, first_); }
    static int resum_interval() { return kResumInterval; }
    // The window moves one period: every weight drops by one, the oldest value leaves.
    template <Choice = Choice::Branch>
    State step(const double* x, int p, int, const State& before) const {
        const int run = window_detail::equal_run(x, p, before.run, n_);
        return exact(x[p], run,
                     State{before.sum + (x[p] - x[p - n_]), run, before.weighted + (count_ * x[p] - before.sum)});
    }
    // Equal values take their exact sums, which also drops what rounding left.
    State exact(double x, int run, const State& s) const {
        if (run == n_) [[unlikely]]  // a branch: see WindowSum::step
            return State{count_ * x, run, weight_total_ * x};
        return s;
    }
    State resum(const double* x, int p) const;

    const Series* input_ = nullptr;
    int n_ = 0, first_ = 0;
    double count_ = 0, weight_total_ = 0;  // n and n(n + 1)/2
    // Multiplied by rather than divided by: the same values within a rounding, at a fraction of the latency.
    double inverse_ = 0, inverse_weight_total_ = 0, slope_at_newest_ = 0;
    window_detail::Carried<State> carried_;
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

private:
    struct State {
        // Not side by side: packed into one vector register, the two sums cost
        // the moves between its lanes at every period.
        double sum;  // of x - anchor
        int run;
        double squares;  // of (x - anchor)^2
    };

public:
    // The windows of a run of periods in order, one call a period, from run(first).
    class Run : public window_detail::Run<WindowMoments, State> {
    public:
        Moments update(int p) {
            const State& s = next(p);
            return window().moments_of(s, input(), p, this->resummed_at());
        }
        // f(p, update(p)) for p = first..last.
        template <class F>
        void for_each_moments(int first, int last, F&& f) {
            const WindowMoments& w = window();
            const double* x = input();
            this->for_each(first, last, [&](int p, const State& s) { f(p, w.moments_of(s, x, p, this->resummed_at())); });
        }
    };
    Run run(int first) { return carried_.run<Run>(*this, window_detail::values(*input_), first); }
    void keep(const Run& r) { carried_.keep(r); }

    // Exactly the value and 0 when all n values are equal; never a negative variance.
    Moments update(int p) {
        const double* x = window_detail::values(*input_);
        return moments_of(carried_.advance(*this, x, p), x, p, resum_period(p));
    }

private:
    // From the sums about the value at anchored_at, the latest re-sum at or before p.
    Moments moments_of(const State& s, const double* x, int p, int anchored_at) const {
        if (s.run == n_) return Moments{x[p], 0};
        const double mean = s.sum * inverse_;
        const double variance = s.squares * inverse_ - mean * mean;
        // The root of 0 where rounding left the variance at or below it: the same
        // bits as a choice between the root and 0, without a branch around the root.
        return Moments{x[anchored_at] + mean, std::sqrt(variance > 0 ? variance : 0)};
    }
    friend class window_detail::Carried<State>;
    friend class window_detail::Run<WindowMoments, State>;
    // Where the anchor is taken: the first period and every multiple of the interval after it.
    int resum_period(int q) const { return std::max(first_, q & ~(interval_ - 1)); }
    int resum_interval() const { return interval_; }
    State resum(const double* x, int p) const;
    static bool equal_neighbours_seldom() { return true; }
    template <Choice = Choice::Branch>
    State step(const double* x, int p, int anchored_at, const State& before) const {
        return step_with_run(x, p, anchored_at, before, window_detail::equal_run(x, p, before.run, n_));
    }
    State step_with_run(const double* x, int p, int anchored_at, const State& before, int run) const {
        const double in = x[p] - x[anchored_at], out = x[p - n_] - x[anchored_at];
        return State{before.sum + (in - out), run, before.squares + (in - out) * (in + out)};
    }

    const Series* input_ = nullptr;
    int n_ = 0, first_ = 0, interval_ = 1;
    double count_ = 0, inverse_ = 0;  // n and 1/n, multiplied by rather than divided by
    window_detail::Carried<State> carried_;
};

// The rise and the fall of a series at p, d > 0 ? d : 0 and d < 0 ? -d : 0 of
// its change d, into two series (or two outputs of a run) whose windows are
// summed; the direction follows the data (see Choice).
template <Choice how, class Out>
void write_rise_and_fall(const Series& s, int p, Out& rises, Out& falls) {
    const std::span<const double> x = s.values();
    const double d = x[p] - x[p - 1];
    rises.set(p, choose<how>(d > 0, d, 0));
    falls.set(p, choose<how>(d < 0, -d, 0));
}

// The sums of the n values that end at each period of a run, for a module
// that sums each window anew rather than carrying a running sum: f(p, sum)
// for p = first..last, each sum added up oldest first from 0 as sum() adds it,
// and so the same bits, eight periods side by side (each one's additions stay
// in order; what overlaps are the periods, so that none waits on the one before).
template <class F>
void for_each_window_sum(const Series& s, int n, int first, int last, F&& f) {
    using window_detail::Pair, window_detail::pair_at;
    const double* x = s.values().data();
    int p = first;
    for (; p + 7 <= last; p += 8) {
        const double* w = x + p - n + 1;  // period p + j sums w[j] .. w[j + n - 1]
        Pair a{}, b{}, c{}, d{};
        for (int i = 0; i < n; ++i) {
            a += pair_at(w + i);
            b += pair_at(w + i + 2);
            c += pair_at(w + i + 4);
            d += pair_at(w + i + 6);
        }
        const Pair totals[4] = {a, b, c, d};
        for (int j = 0; j < 8; ++j) f(p + j, totals[j / 2][j % 2]);
    }
    for (; p <= last; ++p) f(p, sum(s, last_n(p, n)));
}

// The same for mean_and_deviation(): f(p, {mean, mean deviation}) of the n
// values that end at each period, in the bits that function gives: the
// deviations from the window's first value, their mean, then the mean of the
// absolute differences from it.
template <class F>
void for_each_mean_deviation(const Series& s, int n, int first, int last, F&& f) {
    using window_detail::Pair, window_detail::pair_at, window_detail::pair_of, window_detail::absolute;
    const double* x = s.values().data();
    const Pair count = pair_of(n);
    int p = first;
    for (; p + 3 <= last; p += 4) {
        const double* w = x + p - n + 1;  // period p + j reads w[j] .. w[j + n - 1]
        const Pair origin_a = pair_at(w), origin_b = pair_at(w + 2);
        Pair a{}, b{};
        for (int i = 0; i < n; ++i) {
            a += pair_at(w + i) - origin_a;
            b += pair_at(w + i + 2) - origin_b;
        }
        const Pair mean_a = a / count, mean_b = b / count;
        a = Pair{};
        b = Pair{};
        for (int i = 0; i < n; ++i) {
            a += absolute((pair_at(w + i) - origin_a) - mean_a);
            b += absolute((pair_at(w + i + 2) - origin_b) - mean_b);
        }
        const Pair means[2] = {origin_a + mean_a, origin_b + mean_b}, deviations[2] = {a / count, b / count};
        for (int j = 0; j < 4; ++j) f(p + j, MeanAndDeviation{means[j / 2][j % 2], deviations[j / 2][j % 2]});
    }
    for (; p <= last; ++p) f(p, mean_and_deviation(s, last_n(p, n)));
}

// The lowest or the highest of the last n values and, when asked for, the
// earliest period that holds it, by blocks of n periods aligned on multiples of
// n (van Herk and Gil-Werman): the extreme from the start of the block of p to
// p, carried from period to period, and the extremes from each period of the
// block before to that block's end, computed from the input (n values kept in
// the window) when the first window that reaches into that block is computed.
// Those periods all precede the block of p, so neither a newest-bar change nor
// a recompute from p changes them. A window that does not begin a block spans
// the end of the block before and the start of its own.
enum class ExtremeKind { Lowest, Highest };
enum class ExtremePeriods { Kept, NotKept };

template <ExtremeKind kind>
class WindowExtreme {
public:
    WindowExtreme() = default;
    // With NotKept, the period of every extreme reads -1.
    WindowExtreme(InstanceContext& host, const Series& input, int n, int first, ExtremePeriods periods);

    Extreme update(int p) {
        const double* x = window_detail::values(*input_);
        const int offset = offset_in_block(p);
        const Extreme* carried = carried_.before(p);
        Extreme to_p{x[p], kept_ ? p : -1};
        if (offset != 0 && p > prefix_first_) {
            const Extreme before = carried ? *carried : rebuild_prefix(x, p - 1);
            if (!beats(to_p.value, before.value)) to_p = before;
        }
        carried_.keep(p, to_p);
        if (offset == n_ - 1) return to_p;  // the window is the block
        const int block_before = p - offset - n_;
        if (suffix_block_ != block_before) close_block(x, block_before);
        // The earlier part wins a tie: the earliest period holds the extreme.
        const Extreme& from_q = suffix_[static_cast<std::size_t>(offset + 1)];
        return beats(to_p.value, from_q.value) ? to_p : from_q;
    }

private:
    static constexpr int kNoBlock = std::numeric_limits<int>::min();
    static bool beats(double a, double b) { return kind == ExtremeKind::Lowest ? a < b : a > b; }
    // p % n, with the block's start remembered: consecutive periods share it.
    int offset_in_block(int p) {
        if (p < block_start_ || p >= block_start_ + n_) block_start_ = p - p % n_;
        return p - block_start_;
    }
    // The extreme from the start of q's block to q, from the input; kept.
    Extreme rebuild_prefix(const double* x, int q);
    // The extremes from each period of the block that begins at start to its end.
    void close_block(const double* x, int start);

    const Series* input_ = nullptr;
    int n_ = 1, first_ = 0;
    bool kept_ = false;
    int prefix_first_ = 0;  // the start of the first window's last block
    int suffix_first_ = 0;  // the start of its first block
    int block_start_ = 0;   // of the period last computed
    window_detail::Carried<Extreme> carried_;  // from the block's start to p
    int suffix_block_ = kNoBlock;  // the start of the block summarised in suffix_
    std::vector<Extreme> suffix_;  // from start + i to the block's end, for each i < n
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

// The re-sums, inline: a run of periods then calls nothing, and its state stays in registers.
inline WindowSum::State WindowSum::resum(const double* x, int p) const {
    const int run = window_detail::equal_run(x, p, n_);
    return State{run == n_ ? count_ * x[p] : window_detail::sum(x, p, n_), run};
}

inline WeightedWindowSum::State WeightedWindowSum::resum(const double* x, int p) const {
    double total = 0, weighted = 0;
    for (int i = 0; i < n_; ++i) {
        const double v = x[p - n_ + 1 + i];
        total += v;
        weighted += (i + 1) * v;
    }
    const int run = window_detail::equal_run(x, p, n_);
    return exact(x[p], run, State{total, run, weighted});
}

inline WindowMoments::State WindowMoments::resum(const double* x, int p) const {
    const double a = x[p];
    double total = 0, squares = 0;
    for (int i = p - n_ + 1; i <= p; ++i) {
        const double d = x[i] - a;
        total += d;
        squares += d * d;
    }
    return State{total, window_detail::equal_run(x, p, n_), squares};
}

}  // namespace barwise
