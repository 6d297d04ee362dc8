#include "formats/out_buffer.h"

#include <cmath>
#include <cstring>

#include "framework/dates.h"
#include "framework/format.h"

namespace barwise::detail {

namespace {

long long floor_div(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The two digits of 0 to 99, from a table of them.
void two_digits(char* at, int v) {
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    std::memcpy(at, kPairs + 2 * v, 2);
}

// std::llround without a call into the library for every row: below 2^52 the
// fraction x - trunc(x) is exact, and a half rounds away from zero.
long long round_to_nearest(double x) {
    if (!(std::fabs(x) < 0x1p52)) return std::llround(x);
    const auto whole = static_cast<long long>(x);
    const double fraction = x - static_cast<double>(whole);
    return whole + (fraction >= 0.5) - (fraction <= -0.5);
}

// ".fff" with trailing zeros dropped; nothing for a whole second.
char* write_fraction(char* at, int fraction) {
    if (fraction == 0) return at;
    *at++ = '.';
    const int digits[] = {fraction / 100, fraction / 10 % 10, fraction % 10};
    const int shown = fraction % 100 == 0 ? 1 : fraction % 10 == 0 ? 2 : 3;
    for (int i = 0; i < shown; ++i) *at++ = static_cast<char>('0' + digits[i]);
    return at;
}

}  // namespace

char* write_date(char* at, double ole, DayText& last) {
    // Milliseconds since the OLE epoch: a date read with a fraction keeps it
    // to the millisecond, and a whole second stays whole.
    const long long ms = round_to_nearest(ole * 86'400'000.0);
    const long long seconds = floor_div(ms, 1000);
    const int fraction = static_cast<int>(ms - seconds * 1000);
    const long long day = floor_div(seconds, 86400);
    const int rest = static_cast<int>(seconds - day * 86400);
    if (day != last.day) {
        // Civil date from a day count (days from 0000-03-01 in 400-year eras); OLE day 0 is 1899-12-30.
        const long long z = day - 25569 + 719468;
        const long long era = floor_div(z, 146097);
        const long long doe = z - era * 146097;
        const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const long long mp = (5 * doy + 2) / 153;
        const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
        const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
        const long long y = yoe + era * 400 + (m <= 2);
        if (y < 0 || y > 9999) {
            // Past the four digits: as the framework writes such a date.
            const std::string text = format_date(seconds_to_ole(seconds));
            at = std::copy(text.begin(), text.end(), at);
            return write_fraction(at, fraction);
        }
        two_digits(last.text, static_cast<int>(y / 100));
        two_digits(last.text + 2, static_cast<int>(y % 100));
        last.text[4] = '-';
        two_digits(last.text + 5, m);
        last.text[7] = '-';
        two_digits(last.text + 8, d);
        last.day = day;
    }
    at = std::copy(last.text, last.text + 10, at);
    at[0] = ' ';
    two_digits(at + 1, rest / 3600);
    at[3] = ':';
    two_digits(at + 4, rest / 60 % 60);
    at[6] = ':';
    two_digits(at + 7, rest % 60);
    return write_fraction(at + 9, fraction);
}

}  // namespace barwise::detail
