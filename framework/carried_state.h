#pragma once

#include <cstddef>
#include <vector>

namespace barwise {

// A running state carried from one period to the next in the module itself
// rather than in a series written at every period: an average, a pair of
// averages, the trend of a stop. Each state is computed only from the state
// of the period before and the inputs of its own period, by one step function
//   State step(int p, const State* before)
// where `before` is the state of p - 1, or nullptr at the first period.
//
// The states after the newest period computed and after the one before it
// are kept, so the next period (a new bar, the next period of a
// recalculation) and the same period again (a newest-bar change, any number
// of times) start from the carried state. Any other period (a recompute from
// an earlier period, a recalculation from the start) replays the same steps
// forward from the nearest checkpoint, the state kept every kInterval periods,
// and so gives bit for bit what the periods computed in order gave. A step
// therefore reads only what stays in place for earlier periods (the source,
// stored series, its parameters), since a replay calls it for them again.
template <class State>
class CarriedState {
public:
    // The periods between two checkpoints: the longest replay.
    static constexpr int kInterval = 256;

    CarriedState() = default;
    // `first`: the first period that has a state.
    explicit CarriedState(int first) : first_(first) {}

    // The steps over a run of periods in order, with the state in a local
    // rather than carried through memory from one period to the next:
    //   auto run = carried.run(first, last, step);
    //   for (int p = first; p <= last; ++p) use(run.next(p));
    //   carried.keep(run);
    // gives the states that at(p, step) gives for each of those periods.
    template <class Step>
    class Run {
    public:
        // The state of p, the period after the one before (the first: `first` of run()).
        State next(int p) {
            // The first period's state comes with the run (so that the loop calls
            // nothing: a call would take the state out of the registers); each
            // other one from a local whose address only the step is given.
            if (p != origin_) {
                const State before = state_;
                const State state = step_(p, &before);
                before_ = before;
                state_ = state;
            }
            const int offset = p - origin_;
            if ((offset & (kInterval - 1)) == 0) checkpoints_[offset / kInterval] = state_;
            last_ = p;
            return state_;
        }

    private:
        friend class CarriedState;
        Run(const Step& step, int origin, State* checkpoints, int first)
            : step_(step), origin_(origin), checkpoints_(checkpoints), first_(first), last_(first - 1) {}
        // A copy, so that what the step reads of itself (a factor, say) stays in registers.
        Step step_;
        int origin_;  // the first period that has a state
        State* checkpoints_;
        int first_, last_;
        State state_{}, before_{};
    };

    // A run over first..last (first at or after the first period that has a
    // state): the state of first - 1 is carried, or replayed from the nearest
    // checkpoint; the checkpoints past last go, as states to be computed again.
    template <class Step>
    Run<Step> run(int first, int last, Step& step) {
        State before{};
        if (first == first_) {
            before = step(first, nullptr);  // what next(first) gives
        } else {
            if (first == newest_ + 1 || first == newest_) {
                before = slot(first - 1);
            } else {
                before = replayed(first - 1, step);
                slot(first - 1) = before;
            }
        }
        checkpoints_.resize(static_cast<std::size_t>((last - first_) / kInterval) + 1);
        Run<Step> r(step, first_, checkpoints_.data(), first);
        r.state_ = before;
        return r;
    }

    // A run of no periods, which keep() leaves as it was.
    template <class Step>
    Run<Step> none(const Step& step) {
        return Run<Step>(step, first_, nullptr, 0);
    }

    // Carries the states of the run's last period and of the one before.
    template <class Step>
    void keep(const Run<Step>& r) {
        if (r.last_ < r.first_) return;
        if (r.last_ > r.first_) slot(r.last_ - 1) = r.before_;
        slot(r.last_) = r.state_;
        newest_ = r.last_;
    }

    // The state of period p (p >= first), computed and carried.
    template <class Step>
    State at(int p, Step&& step) {
        // The next period or the newest again: the state of p - 1 is carried.
        if ((p == newest_ + 1 || p == newest_) && p != first_) return carry(p, step(p, &slot(p - 1)));
        if (p == first_) return carry(p, step(p, nullptr));
        slot(p - 1) = replayed(p - 1, step);
        return carry(p, step(p, &slot(p - 1)));
    }

private:
    // The states of the newest period and of the one before, in the slots of
    // their parities: computing the next period overwrites only the older one.
    State& slot(int p) { return slots_[p & 1]; }

    State carry(int p, const State& state) {
        newest_ = p;
        slot(p) = state;
        keep(p, state);
        return state;
    }

    // Checkpoints past p are of states being computed again; one at p is replaced.
    void keep(int p, const State& state) {
        const int offset = p - first_;
        if (offset % kInterval != 0) return;
        checkpoints_.resize(static_cast<std::size_t>(offset / kInterval));
        checkpoints_.push_back(state);
    }

    // The state of period q > first, from the nearest checkpoint at or before it.
    template <class Step>
    State replayed(int q, Step& step) {
        std::size_t usable = static_cast<std::size_t>((q - first_) / kInterval) + 1;
        if (usable > checkpoints_.size()) usable = checkpoints_.size();
        checkpoints_.resize(usable);
        int p = first_;
        State state;
        if (usable == 0) {
            state = step(p, nullptr);
            keep(p, state);
        } else {
            p += static_cast<int>(usable - 1) * kInterval;
            state = checkpoints_.back();
        }
        while (p < q) {
            ++p;
            state = step(p, &state);
            keep(p, state);
        }
        return state;
    }

    int first_ = 0;
    int newest_ = -2;  // the newest period computed; none yet
    State slots_[2]{};  // the states of newest_ and newest_ - 1
    std::vector<State> checkpoints_;  // of first_, first_ + kInterval, ... up to newest_
};

}  // namespace barwise
