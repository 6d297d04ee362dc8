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

    // The average at a value x from the average before, or from none at the
    // first value, which starts the average as itself.
    double next(const double* before, double x) const {
        const double prev = before ? *before : x;
        return (1 - k_) * prev + k_ * x;
    }
    double next(double before, double x) const { return next(&before, x); }

    // The periods after the first value before the average is shown.
    int warm_up() const { return warm_up_; }

private:
    double k_ = 0;
    int warm_up_ = 0;
};

}  // namespace barwise
