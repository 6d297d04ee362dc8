#include "framework/series_math.h"

#include <cmath>

namespace barwise {

namespace {

// The range's values as a plain array when the whole range lies inside the
// series, so that the loops below check the range once rather than per value.
const double* inside(const Series& s, Range r) {
    return r.first >= 0 && r.last < s.size() && r.first <= r.last ? s.values().data() : nullptr;
}

// Each helper is written once over a reader of values by period: the raw
// array of a range inside the series, or the series itself (which reads as no
// value outside it) otherwise.
template <class Values>
double sum_of(const Values& x, Range r) {
    double total = 0;
    for (int p = r.first; p <= r.last; ++p) total += x[p];
    return total;
}

// Mean of the deviations from the range's first value.
template <class Values>
double shifted_mean(const Values& x, Range r, double origin) {
    double total = 0;
    for (int p = r.first; p <= r.last; ++p) total += x[p] - origin;
    return total / r.count();
}

template <class Values>
double standard_deviation_of(const Values& x, Range r) {
    const double origin = x[r.first];
    const double mean = shifted_mean(x, r, origin);
    double squares = 0;
    for (int p = r.first; p <= r.last; ++p) {
        double d = (x[p] - origin) - mean;
        squares += d * d;
    }
    return std::sqrt(squares / r.count());
}

template <class Values>
MeanAndDeviation mean_and_deviation_of(const Values& x, Range r) {
    const double origin = x[r.first];
    const double mean = shifted_mean(x, r, origin);
    double total = 0;
    for (int p = r.first; p <= r.last; ++p) total += std::fabs((x[p] - origin) - mean);
    return MeanAndDeviation{origin + mean, total / r.count()};
}

template <class Values>
double linear_regression_value_of(const Values& x, Range r) {
    const int n = r.count();
    if (n == 1) return x[r.first];
    const double origin = x[r.first];
    const double mean_x = (n - 1) / 2.0;
    const double mean_y = shifted_mean(x, r, origin);
    double sxy = 0, sxx = 0;
    for (int i = 0; i < n; ++i) {
        double dx = i - mean_x;
        sxy += dx * ((x[r.first + i] - origin) - mean_y);
        sxx += dx * dx;
    }
    return origin + mean_y + sxy / sxx * ((n - 1) - mean_x);
}

template <class Values>
double linear_weighted_average_of(const Values& x, Range r) {
    const int n = r.count();
    double total = 0;
    for (int i = 0; i < n; ++i) total += (i + 1) * x[r.first + i];
    return total / (n * (n + 1) / 2.0);
}

template <class Values, class Beats>
Extreme extreme_of(const Values& x, Range r, Beats beats) {
    Extreme e{x[r.first], r.first};
    for (int p = r.first + 1; p <= r.last; ++p)
        if (beats(x[p], e.value)) e = Extreme{x[p], p};
    return e;
}
bool lower(double a, double b) { return a < b; }
bool higher(double a, double b) { return a > b; }

// Calls f with the fastest reader for the range.
template <class F>
auto over(const Series& s, Range r, F f) {
    if (const double* raw = inside(s, r)) return f(raw);
    return f(s);
}

}  // namespace

double sum(const Series& s, Range r) {
    return over(s, r, [&](const auto& x) { return sum_of(x, r); });
}

double average(const Series& s, Range r) { return sum(s, r) / r.count(); }

double standard_deviation(const Series& s, Range r) {
    return over(s, r, [&](const auto& x) { return standard_deviation_of(x, r); });
}

double mean_deviation(const Series& s, Range r) { return mean_and_deviation(s, r).deviation; }

MeanAndDeviation mean_and_deviation(const Series& s, Range r) {
    return over(s, r, [&](const auto& x) { return mean_and_deviation_of(x, r); });
}

double linear_regression_value(const Series& s, Range r) {
    return over(s, r, [&](const auto& x) { return linear_regression_value_of(x, r); });
}

double linear_weighted_average(const Series& s, Range r) {
    return over(s, r, [&](const auto& x) { return linear_weighted_average_of(x, r); });
}

Extreme minimum(const Series& s, Range r) {
    return over(s, r, [&](const auto& x) { return extreme_of(x, r, lower); });
}

Extreme maximum(const Series& s, Range r) {
    return over(s, r, [&](const auto& x) { return extreme_of(x, r, higher); });
}

MinMax min_max(const Series& s, Range r) { return MinMax{minimum(s, r), maximum(s, r)}; }

MinMax min_max(const PriceSource& source, Range r) {
    if (!source.is_bar_source()) return min_max(source.tick(), r);
    return MinMax{minimum(source.low(), r), maximum(source.high(), r)};
}

}  // namespace barwise
