#pragma once

#include <cstdio>
#include <cstdlib>

namespace barwise::fuzz {

// A broken promise is a finding: say which, and stop as a crash does.
inline void check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

}  // namespace barwise::fuzz
