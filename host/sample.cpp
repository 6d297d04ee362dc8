#include "host/sample.h"

#include <algorithm>
#include <cmath>

#include "framework/dates.h"

namespace barwise {

namespace {

// xorshift64*: small, fast and identical everywhere (the standard
// distributions are not specified bit for bit).
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    double uniform() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<double>((state_ * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
    }
    double normal() {
        double u = std::max(uniform(), 1e-300), v = uniform();
        return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
    }

private:
    std::uint64_t state_;
};

double round_to(double v, int decimals) {
    double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

}  // namespace

std::shared_ptr<PriceData> sample_bars(int count, std::uint64_t seed, double start) {
    SourceInfo info;
    info.name = "EUR/USD";
    info.instrument = "EUR/USD";
    info.bar_size = "H1";
    info.pip_size = 0.0001;
    info.precision = 5;
    // A chart that receives prices: its newest bar is the live one.
    info.alive = true;
    auto data = PriceData::bars(info, true);
    Random random(seed);
    double close = 1.1;
    double drift = 0;
    long long hour = 0;
    for (int i = 0; i < count; ++hour) {
        double date = start + hour / 24.0;
        if (is_non_trading(date)) continue;
        // A slowly wandering trend plus noise whose size follows the hour of day.
        drift = 0.98 * drift + 0.00002 * random.normal();
        int hour_of_day = static_cast<int>(hour % 24);
        double activity = (hour_of_day >= 7 && hour_of_day <= 17) ? 1.6 : 0.8;
        double open = close;
        double move = drift + 0.0006 * activity * random.normal();
        close = round_to(std::max(0.5, open + move), 5);
        double high = round_to(std::max(open, close) + std::fabs(0.0004 * activity * random.normal()), 5);
        double low = round_to(std::min(open, close) - std::fabs(0.0004 * activity * random.normal()), 5);
        double volume = std::round(1000 * activity * (1 + std::fabs(random.normal())) + 10000 * std::fabs(move));
        data->append(Bar{date, open, high, low, close, volume});
        ++i;
    }
    return data;
}

}  // namespace barwise
