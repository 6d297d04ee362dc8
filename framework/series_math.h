#pragma once

#include "framework/price_source.h"
#include "framework/series.h"

// Helpers over an inclusive period range of one series. Callers keep every
// range at or above the series' first period.
namespace barwise {

struct Range {
    int first, last;
    int count() const { return last - first + 1; }
};

// The n periods that end at p.
inline Range last_n(int p, int n) { return Range{p - n + 1, p}; }
// The periods from a to b.
inline Range periods(int a, int b) { return Range{a, b}; }

double average(const Series& s, Range r);
double sum(const Series& s, Range r);
// Population standard deviation (divisor n, as in the usual definition of
// Bollinger's bands). Computed from the deviations against the range's first
// value, so a constant range gives exactly 0 and the result is never negative.
double standard_deviation(const Series& s, Range r);
// Mean of the absolute differences from the range's average, computed the
// same way: a constant range gives exactly 0.
double mean_deviation(const Series& s, Range r);
// The average and the mean deviation together, in two passes over the range
// (the mean deviation computed as above).
struct MeanAndDeviation {
    double mean, deviation;
};
MeanAndDeviation mean_and_deviation(const Series& s, Range r);
// The least-squares line through (period, value), evaluated at r.last.
double linear_regression_value(const Series& s, Range r);
// Weights 1..n from the oldest to the newest, divided by n(n + 1)/2.
double linear_weighted_average(const Series& s, Range r);

struct Extreme {
    double value;
    int period;  // the earliest period that holds the value
};
struct MinMax {
    Extreme min, max;
};
Extreme minimum(const Series& s, Range r);
Extreme maximum(const Series& s, Range r);
MinMax min_max(const Series& s, Range r);
// Over a bar source the lowest low and the highest high; over a tick source its series.
MinMax min_max(const PriceSource& source, Range r);

}  // namespace barwise
