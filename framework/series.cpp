#include "framework/series.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cstring>
#include <new>
#include <sstream>
#include <utility>

#include "framework/failure.h"

namespace barwise {

namespace {

Color unpack(std::uint32_t v) {
    return Color{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
}  // namespace

namespace staggered {

namespace {
constexpr std::size_t kLine = 64;
// Starts cycle over 1 to kLines lines in: enough different cache sets for the
// series a module touches at one period.
constexpr std::size_t kLines = 16;
// Smaller blocks are left to the heap: the offset would cost more room than
// they hold.
constexpr std::size_t kFrom = 4096;
std::atomic<std::size_t> blocks{0};
}  // namespace

void* allocate(std::size_t bytes) {
    if (bytes < kFrom) return ::operator new(bytes);
    const std::size_t lines = 1 + blocks.fetch_add(1, std::memory_order_relaxed) % kLines;
    if (bytes > SIZE_MAX - lines * kLine) throw std::bad_alloc();
    auto* base = static_cast<std::byte*>(::operator new(bytes + lines * kLine, std::align_val_t{kLine}));
    std::byte* start = base + lines * kLine;
    // The offset sits just before the values, for deallocate.
    std::memcpy(start - sizeof lines, &lines, sizeof lines);
    return start;
}

void deallocate(void* block, std::size_t bytes) {
    if (bytes < kFrom) {
        ::operator delete(block);
        return;
    }
    auto* start = static_cast<std::byte*>(block);
    std::size_t lines = 0;
    std::memcpy(&lines, start - sizeof lines, sizeof lines);
    ::operator delete(start - lines * kLine, std::align_val_t{kLine});
}

}  // namespace staggered

void Series::set_recording(int p, double v) {
    constexpr std::uint64_t kExponent = 0x7ff0'0000'0000'0000;
    if ((std::bit_cast<std::uint64_t>(v) & kExponent) == kExponent) reject_write(p, v);
    record(p);
    values_[static_cast<std::size_t>(p)] = v;
}

void Series::set_color_recording(int p, Color c) {
    record(p);
    // Allocated on first use, so series without period colours cost nothing.
    if (colors_.size() != values_.size()) [[unlikely]] {
        // The first colour of a period: a reader now shows the series colour at every other period.
        if (colors_.empty()) record_written(0, size() - 1);
        colors_.resize(values_.size(), 0);
    }
    colors_[static_cast<std::size_t>(p)] = packed_color(c);
}

Color Series::color_at(int p) const {
    if (static_cast<std::size_t>(p) >= colors_.size()) return color_;
    std::uint32_t v = colors_[static_cast<std::size_t>(p)];
    return v ? unpack(v) : color_;
}

namespace {
// Growth by this many periods or more (a series made for a long history)
// has its new pages mapped in one request before they are filled: a page
// fault per 4 KB costs more than filling the page.
constexpr std::size_t kPrefaultFrom = std::size_t{1} << 16;

void prefault(double* from, std::size_t count) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::uintptr_t kPage = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(from) + kPage - 1) & ~(kPage - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(from + count) & ~(kPage - 1);
    // Only a request: where it is refused, the fill below faults the pages in.
    if (begin < end) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)from, (void)count;
#endif
}
}  // namespace

void Series::resize(int n) {
    const std::size_t size = values_.size(), wanted = static_cast<std::size_t>(n);
    if (wanted > size && wanted - size >= kPrefaultFrom) {
        if (wanted > values_.capacity()) values_.reserve(wanted);
        prefault(values_.data() + size, wanted - size);
    }
    values_.resize(wanted, kNoValue);
    if (!colors_.empty()) colors_.resize(wanted, 0);
    if (wanted < size) written_.shrink(n);
}

void Series::reset_values() {
    std::fill(values_.begin(), values_.end(), kNoValue);
    colors_.clear();
    record_written(0, size() - 1);
}

void OutputSeries::set_bookmark(int number, int period) {
    if (number < 1) throw Stop("bookmark number " + std::to_string(number) + " of " + name() + " is below 1");
    if (static_cast<std::size_t>(number) > bookmarks_.size()) bookmarks_.resize(static_cast<std::size_t>(number), -1);
    bookmarks_[static_cast<std::size_t>(number - 1)] = period;
    bookmarks_written_ = true;
}

void OutputSeries::draw_segment(int a, int b, double va, double vb, Color color) {
    if (b < a) {
        std::swap(a, b);
        std::swap(va, vb);
    }
    set(a, va);
    set_color(a, color);
    for (int t = a + 1; t < b; ++t) {
        set(t, va + (vb - va) * (t - a) / (b - a));
        set_color(t, color);
    }
    // The far end exactly, not as a sum that may round away from it.
    if (b > a) {
        set(b, vb);
        set_color(b, color);
    }
}

void OutputSeries::mark_break(int p) {
    if (static_cast<std::size_t>(p) >= static_cast<std::size_t>(size()))
        throw Stop("no period " + std::to_string(p) + " in the series " + name() + " to mark a break at");
    // Allocated on first use, so series without breaks cost nothing.
    if (breaks_.size() < static_cast<std::size_t>(size())) breaks_.resize(static_cast<std::size_t>(size()), 0);
    breaks_[static_cast<std::size_t>(p)] = 1;
    record(p);
}

void OutputSeries::clear_marked_breaks_from(int p) {
    // Only a mark that goes away is a change of its period.
    for (std::size_t at = static_cast<std::size_t>(std::max(p, 0)); at < breaks_.size(); ++at)
        if (breaks_[at]) {
            breaks_[at] = 0;
            if (static_cast<int>(at) < size()) record(static_cast<int>(at));
        }
}

std::vector<int> OutputSeries::break_periods() const {
    std::vector<int> periods;
    for (std::size_t p = 0; p < breaks_.size(); ++p)
        if (breaks_[p]) periods.push_back(static_cast<int>(p));
    return periods;
}

void Series::reject_write(int p, double v) const {
    std::ostringstream message;
    if (static_cast<std::size_t>(p) >= values_.size())
        message << "period " << p << " lies outside the series " << name_ << " (size " << values_.size() << ")";
    else
        message << "non-finite value " << v << " at period " << p << " of the series " << name_;
    throw Stop(message.str());
}

}  // namespace barwise
