// The CSV writer's shortest form of a double against std::to_chars, the form
// it must equal byte for byte: millions of random bit patterns and of values
// like the indicators', and the edges of the format (every power of two and its
// neighbours, powers of ten, subnormals, whole numbers around 2^53 and past
// 2^64, the lengths where fixed and scientific notation tie).
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "formats/shortest.h"

namespace barwise {
namespace {

// The first few values whose text differs, and how many did.
struct Mismatches {
    long count = 0;
    std::vector<std::string> shown;

    void check(double value) {
        char expected[64], written[64];
        const std::string_view want(expected, static_cast<std::size_t>(std::to_chars(expected, expected + 64, value).ptr - expected));
        const std::string_view got(written, static_cast<std::size_t>(write_shortest(written, value) - written));
        if (want == got) return;
        if (++count <= 10) shown.push_back(std::string(want) + " written as " + std::string(got));
    }
};

void expect_none(const Mismatches& m) {
    EXPECT_EQ(m.count, 0);
    for (const std::string& s : m.shown) ADD_FAILURE() << s;
}

TEST(Shortest, RandomBitPatternsAreWrittenAsToCharsWritesThem) {
    std::mt19937_64 random(2024);
    Mismatches m;
    for (int i = 0; i < 6'000'000; ++i) {
        const double value = std::bit_cast<double>(random());
        if (std::isfinite(value)) m.check(value);
    }
    expect_none(m);
}

TEST(Shortest, ValuesLikeTheIndicatorsAreWrittenAsToCharsWritesThem) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    Mismatches m;
    double price = 1.1;
    for (int i = 0; i < 1'000'000; ++i) {
        price += (unit(random) - 0.5) * 1e-3;
        m.check(price);                                  // a running sum of a random walk
        m.check(std::round(price * 1e5) / 1e5);          // a price of five decimals
        m.check(unit(random) * 100);                     // an oscillator
        m.check((unit(random) - 0.5) * 1e-3);            // a difference of averages
        m.check(static_cast<double>(random() % 100'000'000));  // a volume
        m.check(std::ldexp(unit(random), static_cast<int>(random() % 200) - 100));
    }
    expect_none(m);
}

TEST(Shortest, TheEdgesOfTheFormatAreWrittenAsToCharsWritesThem) {
    Mismatches m;
    auto around = [&](double value) {
        for (double v : {value, std::nextafter(value, 0.0), std::nextafter(value, INFINITY)}) {
            m.check(v);
            m.check(-v);
        }
    };
    for (int e = -1074; e <= 1023; ++e) around(std::ldexp(1.0, e));
    for (int e = -325; e <= 308; ++e) around(std::pow(10.0, e));
    for (std::uint64_t bits = 1; bits < (1u << 16); ++bits) {
        m.check(std::bit_cast<double>(bits));                              // the smallest subnormals
        m.check(std::bit_cast<double>((std::uint64_t{1} << 52) - bits));   // the largest
    }
    for (std::int64_t n = 0; n < 200'000; ++n) {
        m.check(static_cast<double>(n));
        m.check(static_cast<double>((std::int64_t{1} << 53) - n));
        m.check(static_cast<double>((std::int64_t{1} << 53) + 2 * n));
        m.check(n / 1000.0);
    }
    // Fixed and scientific notation of the same length: 1e+05 against 100000, 0.0001 against 1e-04.
    for (double v : {1e4, 1e5, 1e6, 1.5e5, 123456.0, 1234567.0, 1e-3, 1e-4, 1e-5, 1.2e-4, 1.23e-5,
                     18446744073709551616.0, 1e21, 1e22, 1e23, 9007199254740993.0 * 1024}) {
        around(v);
    }
    for (double v : {0.0, -0.0, std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                     std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        m.check(v);
    }
    expect_none(m);
}

}  // namespace
}  // namespace barwise
