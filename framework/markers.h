#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/color.h"
#include "framework/written_periods.h"

namespace barwise {

enum class HorizontalAlignment { Left, Center, Right };
enum class VerticalAlignment { Top, Center, Bottom };

// How a text marker output draws its markers: all of them in its font, size,
// alignments and colour.
struct MarkerStyle {
    std::string name, label, font;
    int size = 10;
    HorizontalAlignment horizontal = HorizontalAlignment::Center;
    VerticalAlignment vertical = VerticalAlignment::Center;
    Color color{};
};

// One marker: where it stands (a price), what it shows, and a hint the host
// shows on demand (empty for none).
struct Marker {
    double price = 0;
    std::string text, hint;
};

// A per-period output of text or glyph markers, at most one a period. Few
// periods hold a marker, so each period holds only the number of its
// marker's slot; a slot freed by a removal keeps its texts' storage for the
// next marker set. Setting and removing a marker record its period, as a
// series' writes do.
class TextMarkerOutput {
public:
    TextMarkerOutput(MarkerStyle style, int first_period) : style_(std::move(style)), first_(first_period) {}

    // Sets (or replaces) the marker of period p. A period outside the output
    // or a price that is not finite is a Stop, as for a series.
    void set(int p, double price, std::string_view text, std::string_view hint = {});
    // Leaves period p empty; harmless where there is no marker or no period.
    void remove(int p) {
        if (static_cast<std::size_t>(p) >= slot_of_.size()) return;
        std::int32_t& slot = slot_of_[static_cast<std::size_t>(p)];
        if (slot == kNone) return;
        free_slot(slot);
        slot = kNone;
        if (!written_.covers(p)) written_.add(p);
    }
    // The marker of period p; nullptr where there is none.
    const Marker* at(int p) const {
        if (static_cast<std::size_t>(p) >= slot_of_.size()) return nullptr;
        const std::int32_t slot = slot_of_[static_cast<std::size_t>(p)];
        return slot == kNone ? nullptr : &slots_[static_cast<std::size_t>(slot)].marker;
    }

    const MarkerStyle& style() const { return style_; }
    int first_period() const { return first_; }
    int size() const { return static_cast<int>(slot_of_.size()); }

    // The periods whose marker was set or removed since the record was last taken.
    WrittenPeriods& written() { return written_; }

    // Storage management, for the host.
    void resize(int n);
    void reset();

private:
    static constexpr std::int32_t kNone = -1;
    struct Slot {
        int period = kNone;  // kNone while free
        Marker marker;
    };
    void free_slot(std::int32_t slot) {
        slots_[static_cast<std::size_t>(slot)].period = kNone;
        free_.push_back(slot);
    }

    MarkerStyle style_;
    int first_;
    std::vector<std::int32_t> slot_of_;  // per period: its marker's slot, or kNone
    std::vector<Slot> slots_;
    std::vector<std::int32_t> free_;  // slots free for the next marker
    WrittenPeriods written_;
};

}  // namespace barwise
