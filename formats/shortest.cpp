#include "formats/shortest.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

// The shortest digits by the Schubfach method: of the decimals d × 10^k with
// the fewest digits that lie in the interval of reals that round to the
// double, the one nearest to it. The double c × 2^q is scaled by 10^-k with a
// 126-bit approximation g of a power of ten, and the interval's ends and the
// value itself are compared with the candidates in fixed point, each product
// kept to 64 bits with the lowest bit set when anything was cut off (rounding
// to odd), which keeps every comparison exact.
namespace barwise {
namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// floor(e log10 2), floor(log10(3/4 × 2^e)) and floor(e log2 10) in fixed
// point, exact over the exponents of doubles.
constexpr int floor_log10_pow2(int e) { return static_cast<int>((e * 661'971'961'083LL) >> 41); }
constexpr int floor_log10_three_quarters_pow2(int e) {
    return static_cast<int>((e * 661'971'961'083LL - 274'743'187'321LL) >> 41);
}
constexpr int floor_log2_pow10(int e) { return static_cast<int>((e * 913'124'641'741LL) >> 38); }

constexpr int kMinQ = -1074;                    // the exponent of the subnormals
constexpr u64 kHidden = u64{1} << 52;           // the leading bit of a normal significand
constexpr int kMinK = floor_log10_pow2(kMinQ);  // -324
constexpr int kMaxK = floor_log10_pow2(971);    // 292

// g = floor(10^-k × 2^(125 - floor_log2_pow10(-k))) + 1, in [2^125, 2^126),
// as its high and low 63 bits.
struct Power {
    u64 high, low;
};

// Unsigned integers of up to 1280 bits, enough for 10^324 and 2^1250, with
// the few operations the table needs.
struct Big {
    static constexpr int kLimbs = 40;
    std::array<std::uint32_t, kLimbs> limb{};  // least significant first

    constexpr void multiply(std::uint32_t factor) {
        u64 carry = 0;
        for (auto& l : limb) {
            const u64 product = u64{l} * factor + carry;
            l = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
    }
    constexpr void divide(std::uint32_t divisor) {  // rounding down
        u64 rest = 0;
        for (int i = kLimbs - 1; i >= 0; --i) {
            const u64 part = (rest << 32) | limb[static_cast<std::size_t>(i)];
            limb[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(part / divisor);
            rest = part % divisor;
        }
    }
    constexpr int bit_length() const {
        for (int i = kLimbs - 1; i >= 0; --i)
            if (const std::uint32_t l = limb[static_cast<std::size_t>(i)]) return 32 * i + std::bit_width(l);
        return 0;
    }
    constexpr bool bit(int i) const { return (limb[static_cast<std::size_t>(i / 32)] >> (i % 32)) & 1; }
    // floor(this × 2^shift) when it fits in 128 bits; shift may be negative.
    constexpr u128 scaled(int shift) const {
        u128 out = 0;
        for (int i = bit_length() - 1; i >= 0 && i + shift >= 0; --i)
            if (bit(i)) out |= u128{1} << (i + shift);
        return out;
    }
};

constexpr Power power_of(u128 g) { return {static_cast<u64>(g >> 63), static_cast<u64>(g) & ((u64{1} << 63) - 1)}; }

constexpr std::array<Power, kMaxK - kMinK + 1> make_powers() {
    std::array<Power, kMaxK - kMinK + 1> powers{};
    // k <= 0: 10^-k exactly, its leading 126 bits.
    Big ten_to;
    ten_to.limb[0] = 1;
    for (int k = 0; k >= kMinK; --k) {
        const int r = 125 - floor_log2_pow10(-k);
        powers[static_cast<std::size_t>(k - kMinK)] = power_of(ten_to.scaled(r) + 1);
        ten_to.multiply(10);
    }
    // k > 0: floor(2^1250 / 10^k), one division by ten after another, then cut to 126 bits.
    Big inverse;
    inverse.limb[1250 / 32] = std::uint32_t{1} << (1250 % 32);
    for (int k = 1; k <= kMaxK; ++k) {
        inverse.divide(10);
        const int r = 125 - floor_log2_pow10(-k);
        powers[static_cast<std::size_t>(k - kMinK)] = power_of(inverse.scaled(r - 1250) + 1);
    }
    return powers;
}

constexpr std::array<Power, kMaxK - kMinK + 1> kPowers = make_powers();

// g × cp / 2^127, to odd.
u64 round_to_odd(const Power& g, u64 cp) {
    const u128 x = u128{g.low} * cp, y = u128{g.high} * cp;
    const u64 z = (static_cast<u64>(y) >> 1) + static_cast<u64>(x >> 64);
    const u64 high = static_cast<u64>(y >> 64) + (z >> 63);
    constexpr u64 kLow63 = (u64{1} << 63) - 1;
    return high | (((z & kLow63) + kLow63) >> 63);
}

struct Decimal {
    u64 digits;
    int exponent;  // the value is digits × 10^exponent
};

// The shortest decimal of c × 2^q; dk is added to the power of ten (a tiny
// subnormal is scaled by ten first, for enough digits to compare).
Decimal shortest(int q, u64 c, int dk) {
    const u64 out = c & 1;  // the interval's ends belong to it when c is even
    const u64 cb = c << 2, cbr = cb + 2;
    u64 cbl;
    int k;
    if (c != kHidden || q == kMinQ) {
        cbl = cb - 2;
        k = floor_log10_pow2(q);
    } else {
        // A power of two: the double below is nearer than the one above.
        cbl = cb - 1;
        k = floor_log10_three_quarters_pow2(q);
    }
    const int h = q + floor_log2_pow10(-k) + 2;
    const Power& g = kPowers[static_cast<std::size_t>(k - kMinK)];
    // The value and the interval's ends, times 4 / 10^k.
    const u64 vb = round_to_odd(g, cb << h), vbl = round_to_odd(g, cbl << h), vbr = round_to_odd(g, cbr << h);

    const u64 s = vb >> 2;
    if (s >= 100) {
        // One digit fewer, when just one of the two candidates lies in the interval.
        const u64 sp10 = s / 10 * 10, tp10 = sp10 + 10;
        const bool lower_in = vbl + out <= sp10 << 2, upper_in = (tp10 << 2) + out <= vbr;
        if (lower_in != upper_in) return {lower_in ? sp10 : tp10, k + dk};
    }
    const u64 t = s + 1;
    const bool lower_in = vbl + out <= s << 2, upper_in = (t << 2) + out <= vbr;
    if (lower_in != upper_in) return {lower_in ? s : t, k + dk};
    // Both: the nearer, the even one on a tie.
    const u64 middle = (s + t) << 1;
    return {vb < middle || (vb == middle && (s & 1) == 0) ? s : t, k + dk};
}

Decimal shortest(double value) {
    const u64 bits = std::bit_cast<u64>(value);
    const u64 fraction = bits & (kHidden - 1);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0) {
        // A subnormal (never 0 here).
        return fraction < 3 ? shortest(kMinQ, 10 * fraction, -1) : shortest(kMinQ, fraction, 0);
    }
    const u64 c = kHidden | fraction;
    const int q = biased - 1075;
    // A whole number below 2^53 is its own shortest form.
    if (q < 0 && q > -53 && (c & ((u64{1} << -q) - 1)) == 0) return {c >> -q, 0};
    return shortest(q, c, 0);
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The number of decimal digits of n (n > 0).
int digit_count(u64 n) {
    static constexpr u64 kPowers10[] = {1,
                                        10,
                                        100,
                                        1000,
                                        10000,
                                        100000,
                                        1000000,
                                        10000000,
                                        100000000,
                                        1000000000,
                                        10000000000,
                                        100000000000,
                                        1000000000000,
                                        10000000000000,
                                        100000000000000,
                                        1000000000000000,
                                        10000000000000000,
                                        100000000000000000,
                                        1000000000000000000,
                                        10000000000000000000u};
    // 1233 / 4096 is just above log10 2: the count or one less.
    const int guess = (std::bit_width(n) * 1233) >> 12;
    return guess + (n >= kPowers10[guess]);
}

// The eight digits of n < 10^8, in four pairs that do not wait on one another.
void write_eight(char* at, std::uint32_t n) {
    const std::uint32_t high = n / 10000, low = n % 10000;
    std::memcpy(at, kPairs + 2 * (high / 100), 2);
    std::memcpy(at + 2, kPairs + 2 * (high % 100), 2);
    std::memcpy(at + 4, kPairs + 2 * (low / 100), 2);
    std::memcpy(at + 6, kPairs + 2 * (low % 100), 2);
}

// The `count` digits of n, eight at a time from the last, then two at a time.
void write_digits(char* at, u128 n, int count) {
    char* end = at + count;
    while (n > ~u64{0}) {
        *--end = static_cast<char>('0' + static_cast<int>(n % 10));
        n /= 10;
    }
    u64 rest = static_cast<u64>(n);
    while (end - at > 8) {
        end -= 8;
        write_eight(end, static_cast<std::uint32_t>(rest % 100'000'000));
        rest /= 100'000'000;
    }
    while (rest >= 100) {
        end -= 2;
        std::memcpy(end, kPairs + 2 * (rest % 100), 2);
        rest /= 100;
    }
    if (rest >= 10) std::memcpy(end - 2, kPairs + 2 * rest, 2);
    else end[-1] = static_cast<char>('0' + rest);
}

// The exact value of a whole double of 2^53 or more: fixed notation writes
// every digit of it, not the shortest digits followed by zeros.
u128 whole_value(double value) {
    const u64 bits = std::bit_cast<u64>(value);
    return u128{kHidden | (bits & (kHidden - 1))} << (static_cast<int>((bits >> 52) & 0x7FF) - 1075);
}

}  // namespace

char* write_shortest(char* at, double value) {
    // The smallest subnormals have fewer than three digits to compare, where
    // the method never tries one digit fewer; they and the values that are no
    // numbers are left to to_chars.
    if (!std::isfinite(value) || (value != 0 && std::fabs(value) < 0x1p-1064))
        return std::to_chars(at, at + kShortestRoom, value).ptr;
    if (std::signbit(value)) *at++ = '-';
    if (value == 0) {
        *at++ = '0';
        return at;
    }
    value = std::fabs(value);
    auto [digits, exponent] = shortest(value);
    // A normal double's digits come 16 or 17 long, before any zeros at their end.
    int n = digits >= 1'000'000'000'000'000u ? 16 + (digits >= 10'000'000'000'000'000u) : digit_count(digits);
    while (digits % 10 == 0) digits /= 10, ++exponent, --n;

    // Digits before the point in fixed notation (none or fewer than none when
    // the value is below 1), and the exponent of scientific notation.
    const int point = n + exponent, scientific = point - 1;
    const int fixed_length = point <= 0 ? 2 - point + n : point >= n ? point : n + 1;
    const int scientific_length = n + (n > 1) + 2 + (std::abs(scientific) >= 100 ? 3 : 2);
    if (fixed_length <= scientific_length) {
        if (point <= 0) {
            // "0.000ddd": at most three zeros after the point, else scientific is shorter.
            std::memcpy(at, "0.000", 5);
            write_digits(at + 2 - point, digits, n);
            return at + fixed_length;
        }
        if (point >= n) {
            // A whole number.
            if (value >= 0x1p53) {
                write_digits(at, whole_value(value), point);
            } else {
                write_digits(at, digits, n);
                for (int i = n; i < point; ++i) at[i] = '0';
            }
            return at + point;
        }
        // "ddd.ddd": the digits, then those after the point again one place on
        // (copies of a fixed size, which cost no call; at most 17 digits).
        char text[32];
        write_digits(text, digits, n);
        std::memcpy(at, text, 16);
        at[point] = '.';
        std::memcpy(at + point + 1, text + point, 16);
        return at + n + 1;
    }
    // "d.ddde+XX"
    write_digits(at + 1, digits, n);
    at[0] = at[1];
    at[1] = '.';
    at += n > 1 ? n + 1 : 1;
    *at++ = 'e';
    *at++ = scientific < 0 ? '-' : '+';
    const int magnitude = std::abs(scientific);
    if (magnitude >= 100) *at++ = static_cast<char>('0' + magnitude / 100);
    std::memcpy(at, kPairs + 2 * (magnitude % 100), 2);
    return at + 2;
}

}  // namespace barwise
