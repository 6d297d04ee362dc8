#pragma once

#include <algorithm>

#include "framework/carried_state.h"
#include "framework/exponential_average.h"
#include "framework/instance.h"
#include "framework/run_output.h"
#include "framework/windows.h"

// The averages other modules nest by identifier, MVA and EMA, each as a line:
// the series it writes, its running state and its step. The module's Update
// runs the step for one period and its UpdateRange over a run; an owner that
// nests the module runs it inside the owner's own loop (NestedLine), a period
// at a time, over a series the owner writes in that loop.
namespace barwise {

// MVA: the simple average of the last n values of a series.
class SimpleAverageLine {
public:
    SimpleAverageLine() = default;
    // Into out, whose first period is where the first window ends.
    SimpleAverageLine(InstanceContext& host, const Series& input, OutputSeries& out, int n)
        : out_(&out), window_(host, input, n, out.first_period()) {}

    // The first period the line computes.
    int first() const { return out_->first_period(); }

    void update(int p) {
        if (p >= first()) out_->set(p, window_.average(p));
    }
    // first..last as one run, over an input that holds its values there.
    void update_range(int first, int last) { window_.average_into(*out_, std::max(first, this->first()), last); }

    // The periods of a run one at a time, each once its input is written.
    class Run {
    public:
        // The average at p, written.
        double next(int p) {
            const double average = window_.average(p);
            out_.set(p, average);
            return average;
        }

    private:
        friend class SimpleAverageLine;
        Run(WindowSum::Run window, RunOutput out) : window_(window), out_(out) {}
        WindowSum::Run window_;
        RunOutput out_;
    };
    // From first, at or after first(), to last; none when last < first.
    Run run(int first, int last) {
        return Run(first <= last ? window_.run(first) : WindowSum::Run{}, RunOutput(*out_, first, last));
    }
    // After the run: its last window is carried to the next period, and its
    // output finished together with the others of the loop.
    template <class... Outputs>
    void finish(Run& r, Outputs&... outputs) {
        window_.keep(r.window_);
        barwise::finish(r.out_, outputs...);
    }

private:
    OutputSeries* out_ = nullptr;
    WindowSum window_;
};

// EMA: the exponential average of a series from its first value on, shown
// after its warm-up.
class ExponentialAverageLine {
public:
    ExponentialAverageLine() = default;
    // Into out, whose first period is the input's first one plus the average's warm-up.
    ExponentialAverageLine(const Series& input, ExponentialAverage average, OutputSeries& out)
        : out_(&out), step_{average, &input}, running_(input.first_period()) {}

    // The first period the line computes: the input's first value starts the average.
    int first() const { return step_.input->first_period(); }

    void update(int p) {
        if (p < first()) return;
        const double e = running_.at(p, step_);
        if (p >= out_->first_period()) out_->set(p, e);
    }
    void update_range(int first, int last) {
        first = std::max(first, this->first());
        if (first > last) return;
        Run r = run(first, last);
        for (int p = first; p <= last; ++p) r.next(p);
        finish(r);
    }

private:
    // E at period i from E at i - 1.
    struct Step {
        ExponentialAverage average;
        const Series* input;
        double operator()(int i, const double* before) const { return average.next(before, input->values()[i]); }
    };

public:
    // The periods of a run one at a time, each once its input is written.
    class Run {
    public:
        // The average at p, written once shown.
        double next(int p) {
            const double e = running_.next(p);
            if (p >= shown_) out_.set(p, e);
            return e;
        }

    private:
        friend class ExponentialAverageLine;
        Run(CarriedState<double>::Run<Step> running, RunOutput out, int shown)
            : running_(running), out_(out), shown_(shown) {}
        CarriedState<double>::Run<Step> running_;
        RunOutput out_;
        int shown_;
    };
    // From first, at or after first(), to last; none when last < first.
    Run run(int first, int last) {
        const int shown = out_->first_period();
        return Run(first <= last ? running_.run(first, last, step_) : running_.none(step_),
                   RunOutput(*out_, std::max(first, shown), last), shown);
    }
    // After the run: its last average is carried to the next period, and its
    // output finished together with the others of the loop.
    template <class... Outputs>
    void finish(Run& r, Outputs&... outputs) {
        running_.keep(r.running_);
        barwise::finish(r.out_, outputs...);
    }

private:
    OutputSeries* out_ = nullptr;
    Step step_{};
    CarriedState<double> running_;  // E, from the first value on
};

}  // namespace barwise
