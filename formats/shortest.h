#pragma once

namespace barwise {

// What std::to_chars writes for a double without a format, in about three
// quarters of its time: the fewest significant digits that read back as the
// same double (of those, the nearest to it, an even last digit on a tie), in
// fixed or scientific notation, whichever is shorter, fixed on a tie. Written
// at `at`, which has room for kShortestRoom characters (it may write past the
// end it returns, within them).
inline constexpr int kShortestRoom = 48;
char* write_shortest(char* at, double value);

}  // namespace barwise
