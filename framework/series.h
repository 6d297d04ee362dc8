#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/color.h"
#include "framework/written_periods.h"

namespace barwise {

// What a period that was never written reads as.
inline constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

inline bool is_value(double v) { return !std::isnan(v); }

// Storage for long arrays of periods. A block of a megabyte or more comes
// straight from the system, page-aligned, so in a fresh process every long
// series would start at the same place within a 4 KB page; a module that
// reads and writes several series at one period would then have them all in
// the same cache sets, and loads would wait on stores to other series that
// merely share the page offset. Each block of this allocator starts a few
// cache lines into its allocation, a different number for each block in
// turn. Only where the values lie changes, never what they are.
namespace staggered {
void* allocate(std::size_t bytes);
void deallocate(void* block, std::size_t bytes);
}  // namespace staggered

template <class T>
struct StaggeredAllocator {
    using value_type = T;
    StaggeredAllocator() = default;
    template <class U>
    StaggeredAllocator(const StaggeredAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(staggered::allocate(n * sizeof(T))); }
    void deallocate(T* block, std::size_t n) { staggered::deallocate(block, n * sizeof(T)); }
    friend bool operator==(StaggeredAllocator, StaggeredAllocator) { return true; }
};

// One double per period, contiguous.
using PeriodValues = std::vector<double, StaggeredAllocator<double>>;

// A series: one real (and optionally one colour) per period, 0 the oldest.
// Storage is contiguous; reading outside the series or at a period that was
// never written gives kNoValue, never undefined behaviour. Only finite values
// can be written: a module that computes NaN or infinity is stopped at once
// rather than poisoning every later value. Every write records its period
// (written()), for the host to learn what an update changed.
class Series {
public:
    Series() = default;
    Series(std::string name, int first_period, int extent = 0)
        : name_(std::move(name)), first_(first_period), extent_(extent) {}

    double operator[](int p) const {
        return static_cast<std::size_t>(p) < values_.size() ? values_[static_cast<std::size_t>(p)] : kNoValue;
    }
    double value(int p) const { return (*this)[p]; }
    bool has_value(int p) const { return is_value((*this)[p]); }

    void set(int p, double v) {
        // One test for the usual write, at a period already recorded (which
        // lies inside the series) of a finite value (not every exponent bit
        // set); the rest (a period to record, outside the series, NaN or an
        // infinity) is the slow path's.
        constexpr std::uint64_t kExponent = 0x7ff0'0000'0000'0000;
        const bool unrecorded = !written_.covers(p);
        const bool non_finite = (std::bit_cast<std::uint64_t>(v) & kExponent) == kExponent;
        if (unrecorded | non_finite) [[unlikely]]
            return set_recording(p, v);
        values_[static_cast<std::size_t>(p)] = v;
    }
    // Leaves no value at p (a period outside the series has none already).
    void clear(int p) {
        if (!written_.covers(p)) [[unlikely]] {
            if (static_cast<std::size_t>(p) >= values_.size()) return;
            written_.add(p);
        }
        values_[static_cast<std::size_t>(p)] = kNoValue;
    }

    // The periods written (a value, a colour, a cleared value, a break) since
    // the record was last taken.
    WrittenPeriods& written() { return written_; }
    const WrittenPeriods& written() const { return written_; }
    // Records first to last (clipped to the series) as written, for a writer
    // that stores the values itself, and for the host before it recomputes
    // them all.
    void record_written(int first, int last) {
        written_.add(std::max(first, 0), std::min(last, size() - 1));
    }

    // Per-period colour; a period whose colour was never set shows the series colour.
    void set_color(int p, Color c) {
        // The usual colour, of a period already recorded once colours are kept, in one test.
        if (!written_.covers(p) || colors_.size() != values_.size()) [[unlikely]]
            return set_color_recording(p, c);
        colors_[static_cast<std::size_t>(p)] = packed_color(c);
    }
    Color color_at(int p) const;
    bool has_period_colors() const { return !colors_.empty(); }

    Color color() const { return color_; }
    void set_series_color(Color c) { color_ = c; }

    int first_period() const { return first_; }
    int size() const { return static_cast<int>(values_.size()); }
    int extent() const { return extent_; }
    const std::string& name() const { return name_; }

    // Storage management, for the owner of the data (the host or a price source).
    void resize(int n);
    // A new period: no write of a period there was, so nothing is recorded.
    void push_back(double v) { values_.push_back(v); }
    void reserve(int n) { values_.reserve(static_cast<std::size_t>(n)); }
    void reset_values();
    void set_name(std::string name) { name_ = std::move(name); }
    void set_first_period(int first) { first_ = first; }
    std::span<const double> values() const { return values_; }
    // The values moved out, for an owner done with the series (which is left empty): a host that
    // hands them on need not copy them.
    PeriodValues take_values() { return std::exchange(values_, PeriodValues{}); }
    // For a loop that writes a run of periods itself: the storage, written
    // without a check per value; the loop checks its periods and values once
    // and then records what it wrote with record_written.
    double* writable_values() { return values_.data(); }

protected:
    // A write's period, recorded; a period outside the series stops the module.
    void record(int p) {
        if (!written_.covers(p)) [[unlikely]] {
            if (static_cast<std::size_t>(p) >= values_.size()) reject_write(p, 0);
            written_.add(p);
        }
    }

private:
    [[noreturn, gnu::cold, gnu::noinline]] void reject_write(int p, double v) const;
    [[gnu::noinline]] void set_recording(int p, double v);
    [[gnu::noinline]] void set_color_recording(int p, Color c);
    // A colour as kept per period; 0 stands for none set.
    static std::uint32_t packed_color(Color c) {
        return 0x01000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    }

    std::string name_;
    int first_ = 0;
    int extent_ = 0;
    Color color_{};
    WrittenPeriods written_;
    PeriodValues values_;
    std::vector<std::uint32_t> colors_;  // empty until a period colour is set; 0 = not set
};

enum class DrawKind { Line, Histogram, Dot };

// Line styles as the host knows them; modules use Solid and Dotted.
enum class LineStyle { Solid = 0, Dash = 1, Dot = 2, DashDot = 3, DashDotDot = 4 };

struct Level {
    double value = 0;
    bool styled = false;  // a plain level takes the host's look
    LineStyle style = LineStyle::Solid;
    int width = 1;
    Color color{};
};

// A series the host draws.
class OutputSeries : public Series {
public:
    OutputSeries(std::string identifier, DrawKind kind, std::string full_name, std::string label, Color color,
                 int first_period, int extent)
        : Series(full_name, first_period, extent),
          identifier_(std::move(identifier)),
          kind_(kind),
          label_(std::move(label)) {
        set_series_color(color);
    }

    const std::string& identifier() const { return identifier_; }
    DrawKind draw_kind() const { return kind_; }
    void set_draw_kind(DrawKind kind) { kind_ = kind; }
    const std::string& full_name() const { return name(); }
    const std::string& label() const { return label_; }

    int width() const { return width_; }
    void set_width(int width) { width_ = width; }
    LineStyle line_style() const { return style_; }
    void set_line_style(LineStyle style) { style_ = style; }
    // Decimals shown; negative keeps the host's default.
    int precision() const { return precision_; }
    void set_precision(int decimals) { precision_ = decimals; }

    void add_level(double value) { levels_.push_back(Level{value, false, LineStyle::Solid, 1, Color{}}); }
    void add_level(double value, LineStyle style, int width, Color color) {
        levels_.push_back(Level{value, true, style, width, color});
    }
    const std::vector<Level>& levels() const { return levels_; }

    // Numbered bookmarks, from 1 upward, each holding a period.
    void set_bookmark(int number, int period);
    // The period of bookmark `number`; negative when it was never set.
    int bookmark(int number) const {
        return number >= 1 && static_cast<std::size_t>(number) <= bookmarks_.size()
                   ? bookmarks_[static_cast<std::size_t>(number - 1)]
                   : -1;
    }
    // Bookmark k at index k - 1, negative where unset.
    const std::vector<int>& bookmarks() const { return bookmarks_; }
    // Unsets the bookmarks numbered above count.
    void keep_bookmarks(int count) {
        if (count >= 0 && static_cast<std::size_t>(count) < bookmarks_.size()) {
            bookmarks_.resize(static_cast<std::size_t>(count));
            bookmarks_written_ = true;
        }
    }
    // Whether a bookmark was set or unset since the last take; taking clears it.
    bool take_bookmarks_written() { return std::exchange(bookmarks_written_, false); }

    // A straight segment from (a, va) to (b, vb), a <= b: every period from a
    // to b gets its point of the line and the colour. Equal ends write va at a.
    void draw_segment(int a, int b, double va, double vb, Color color);

    // Series breaks: the line is not joined to a marked period from the one before.
    void mark_break(int p);
    bool has_break(int p) const {
        return static_cast<std::size_t>(p) < breaks_.size() && breaks_[static_cast<std::size_t>(p)];
    }
    // For the host: forgets the marks from period p on, which are computed again.
    void clear_breaks_from(int p) {
        if (!breaks_.empty()) clear_marked_breaks_from(p);
    }
    // The marked periods, oldest first.
    std::vector<int> break_periods() const;

private:
    void clear_marked_breaks_from(int p);

    std::string identifier_;
    DrawKind kind_;
    std::string label_;
    int width_ = 1;
    LineStyle style_ = LineStyle::Solid;
    int precision_ = -1;
    std::vector<Level> levels_;
    std::vector<int> bookmarks_;
    bool bookmarks_written_ = false;
    std::vector<std::uint8_t> breaks_;  // empty until a period is marked
};

// Four output series drawn together as candles.
struct CandleGroup {
    std::string name, label;
    OutputSeries *open, *high, *low, *close;
};

// The band between two internal series, filled with the colour of the first at each period.
struct ChannelGroup {
    std::string name, label;
    Series *top, *bottom;
    Color fill;
    int opacity_percent;
};

}  // namespace barwise
