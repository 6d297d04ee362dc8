#include "framework/series_math.h"

#include <cmath>

namespace barwise {

double sum(const Series& s, Range r) {
    double total = 0;
    for (int p = r.first; p <= r.last; ++p) total += s[p];
    return total;
}

double average(const Series& s, Range r) { return sum(s, r) / r.count(); }

namespace {
// Mean of the deviations from the range's first value.
double shifted_mean(const Series& s, Range r, double origin) {
    double total = 0;
    for (int p = r.first; p <= r.last; ++p) total += s[p] - origin;
    return total / r.count();
}
}  // namespace

double standard_deviation(const Series& s, Range r) {
    const double origin = s[r.first];
    const double mean = shifted_mean(s, r, origin);
    double squares = 0;
    for (int p = r.first; p <= r.last; ++p) {
        double d = (s[p] - origin) - mean;
        squares += d * d;
    }
    return std::sqrt(squares / r.count());
}

double mean_deviation(const Series& s, Range r) {
    const double origin = s[r.first];
    const double mean = shifted_mean(s, r, origin);
    double total = 0;
    for (int p = r.first; p <= r.last; ++p) total += std::fabs((s[p] - origin) - mean);
    return total / r.count();
}

double linear_regression_value(const Series& s, Range r) {
    const int n = r.count();
    if (n == 1) return s[r.first];
    const double origin = s[r.first];
    const double mean_x = (n - 1) / 2.0;
    const double mean_y = shifted_mean(s, r, origin);
    double sxy = 0, sxx = 0;
    for (int i = 0; i < n; ++i) {
        double dx = i - mean_x;
        sxy += dx * ((s[r.first + i] - origin) - mean_y);
        sxx += dx * dx;
    }
    return origin + mean_y + sxy / sxx * ((n - 1) - mean_x);
}

double linear_weighted_average(const Series& s, Range r) {
    const int n = r.count();
    double total = 0;
    for (int i = 0; i < n; ++i) total += (i + 1) * s[r.first + i];
    return total / (n * (n + 1) / 2.0);
}

Extreme minimum(const Series& s, Range r) {
    Extreme e{s[r.first], r.first};
    for (int p = r.first + 1; p <= r.last; ++p)
        if (s[p] < e.value) e = Extreme{s[p], p};
    return e;
}

Extreme maximum(const Series& s, Range r) {
    Extreme e{s[r.first], r.first};
    for (int p = r.first + 1; p <= r.last; ++p)
        if (s[p] > e.value) e = Extreme{s[p], p};
    return e;
}

MinMax min_max(const Series& s, Range r) { return MinMax{minimum(s, r), maximum(s, r)}; }

MinMax min_max(const PriceSource& source, Range r) {
    if (!source.is_bar_source()) return min_max(source.tick(), r);
    return MinMax{minimum(source.low(), r), maximum(source.high(), r)};
}

}  // namespace barwise
