// Fuzz target: the CSV reader over any bytes, read from a stream and from a
// file on disk (whose size the reader makes room by). A file it cannot read
// must be an InputError; anything else escaping, a crash or a sanitizer
// report is a finding. What it reads must hold what the reader promises, and
// both ways must read the same.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "formats/csv_reader.h"
#include "framework/dates.h"
#include "tests/fuzz/check.h"

namespace {

using namespace barwise;

// What one way of reading gives: the data, or none for an InputError.
std::shared_ptr<PriceData> read_or_refuse(auto&& read) {
    try {
        return read();
    } catch (const InputError&) {
        return nullptr;
    }
}

void check_promises(const PriceData& data) {
    using fuzz::check;
    check(data.size() > 0, "a file read holds data");
    const bool bars = data.kind() == SourceKind::Bar;
    for (int p = 0; p < data.size(); ++p) {
        check(p == 0 || data.date(p) > data.date(p - 1), "dates increase");
        for (const Series* s : {&data.open(), &data.high(), &data.low(), &data.close()}) {
            if (!bars && s != &data.close()) continue;  // a tick has one price
            check(std::isfinite((*s)[p]) && std::fabs((*s)[p]) <= kMaxMagnitude, "prices within the limit");
        }
        check(!bars || data.high()[p] >= data.low()[p], "high at or above low");
    }
    check(is_bar_size_code(data.info().bar_size), "a bar size code");
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void check_same(const PriceData& a, const PriceData& b) {
    using fuzz::check;
    check(a.size() == b.size() && a.kind() == b.kind() && a.has_volume() == b.has_volume(), "the same rows");
    for (int p = 0; p < a.size(); ++p) {
        check(same_bits(a.date(p), b.date(p)), "the same dates");
        for (auto series : {&PriceData::open, &PriceData::high, &PriceData::low, &PriceData::close})
            check(same_bits((a.*series)()[p], (b.*series)()[p]), "the same prices");
        if (a.has_volume()) check(same_bits(a.volume()[p], b.volume()[p]), "the same volumes");
    }
    check(a.info().bar_size == b.info().bar_size && a.info().precision == b.info().precision, "the same properties");
}

// One file for this process, written anew for each input and removed at its end.
const std::string& file_path() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/barwise_fuzz_csv_" + std::to_string(getpid()) + ".csv";
    }();
    // Registered once the path is made, so that it runs before the path is destroyed.
    [[maybe_unused]] static const int removed_at_exit = std::atexit([] { std::remove(path.c_str()); });
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    std::istringstream in(text);
    const auto streamed = read_or_refuse([&] { return read_csv(in, "fuzz.csv", {}); });
    {
        std::ofstream file(file_path(), std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        fuzz::check(static_cast<bool>(file.flush()), "the input written to its file");
    }
    const auto from_file = read_or_refuse([&] { return load_csv(file_path(), {}); });
    fuzz::check(!streamed == !from_file, "a file read from disk as from a stream, or refused both ways");
    if (!streamed) return 0;
    check_promises(*streamed);
    check_same(*streamed, *from_file);
    return 0;
}
