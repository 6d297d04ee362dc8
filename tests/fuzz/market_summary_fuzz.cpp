// Fuzz target: the market-summary answer parser over any bytes: the body's
// lines, each read as a row. A crash or a sanitizer report is a finding; a
// row it accepts must carry a date and finite amounts.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "framework/dates.h"
#include "market_summary/loader.h"
#include "tests/fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace barwise;
    using fuzz::check;
    const std::string_view body(reinterpret_cast<const char*>(bytes), size);
    RowValues row;
    for (const std::string_view line : answer_lines(body)) {
        check(line.data() >= body.data() && line.data() + line.size() <= body.data() + body.size(), "lines of the body");
        if (!read_row(line, row)) continue;
        for (double v : {row.boa, row.soa, row.bca, row.sca, row.boq, row.soq, row.bcq, row.scq})
            check(std::isfinite(v), "finite amounts");
        // The time goes through what the loader does with it: its key and its candle.
        check(std::isfinite(row.utc_time), "a finite time");
        timeToKey(row.utc_time);
        candle_bounds("W1", row.utc_time);
    }
    return 0;
}
