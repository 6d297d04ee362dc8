// Fuzz target: the CSV reader over any bytes. A file it cannot read must be
// an InputError; anything else escaping, a crash or a sanitizer report is a
// finding. What it reads must hold what the reader promises.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "formats/csv_reader.h"
#include "framework/dates.h"
#include "tests/fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace barwise;
    using fuzz::check;
    std::istringstream in(std::string(reinterpret_cast<const char*>(bytes), size));
    std::shared_ptr<PriceData> data;
    try {
        data = read_csv(in, "fuzz.csv", {});
    } catch (const InputError&) {
        return 0;
    }
    check(data->size() > 0, "a file read holds data");
    const bool bars = data->kind() == SourceKind::Bar;
    for (int p = 0; p < data->size(); ++p) {
        check(p == 0 || data->date(p) > data->date(p - 1), "dates increase");
        for (const Series* s : {&data->open(), &data->high(), &data->low(), &data->close()}) {
            if (!bars && s != &data->close()) continue;  // a tick has one price
            check(std::isfinite((*s)[p]) && std::fabs((*s)[p]) <= kMaxMagnitude, "prices within the limit");
        }
        check(!bars || data->high()[p] >= data->low()[p], "high at or above low");
    }
    check(is_bar_size_code(data->info().bar_size), "a bar size code");
    return 0;
}
