#pragma once

namespace barwise {

// The exponential average with factor 2 / (N + 1), run from its first value
// and shown after a warm-up of floor(1.5 N) periods: the step written once,
// for EMA and for the modules that carry such averages themselves rather than
// through nested EMA instances, so that all of them give the same bits.
class ExponentialAverage {
public:
    ExponentialAverage() = default;
    explicit ExponentialAverage(int n) : k_(2.0 / (n + 1)), warm_up_(n * 3 / 2) {}

    // The average at a value x from the average before.
    double next(double before, double x) const { return (1 - k_) * before + k_ * x; }
    // The average at its first value, which starts it as itself.
    double start(double x) const { return next(x, x); }
    // Either, as the state carried from the period before says.
    double next(const double* before, double x) const { return before ? next(*before, x) : start(x); }

    // The periods after the first value before the average is shown.
    int warm_up() const { return warm_up_; }

private:
    double k_ = 0;
    int warm_up_ = 0;
};

}  // namespace barwise
