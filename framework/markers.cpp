/*
 * Keeps two tables in step: slot_of_ leads from a period to its slot, and the slot's period leads
 * back. Setting a marker takes a slot, from free_ if one is there, while resizing and resetting
 * give slots back. Setting and resetting also record the touched periods in written_.
 */
#include "framework/markers.h"

#include <cmath>

#include "framework/failure.h"

namespace barwise {

void TextMarkerOutput::set(int p, double price, std::string_view text, std::string_view hint) {
    // A negative p becomes a huge unsigned number, so one comparison refuses both ends before
    // anything changes.
    if (static_cast<std::size_t>(p) >= slot_of_.size())
        throw Stop("period " + std::to_string(p) + " lies outside the marker output " + style_.label);
    if (!std::isfinite(price))
        throw Stop("non-finite marker price at period " + std::to_string(p) + " of " + style_.label);
    std::int32_t& slot = slot_of_[static_cast<std::size_t>(p)];
    if (slot == kNone) {
        if (free_.empty()) {
            slot = static_cast<std::int32_t>(slots_.size());
            slots_.emplace_back();
        } else {
            slot = free_.back();
            free_.pop_back();
        }
        slots_[static_cast<std::size_t>(slot)].period = p;
    }
    // Assigned in place: a slot used again reuses its texts' storage.
    Marker& marker = slots_[static_cast<std::size_t>(slot)].marker;
    marker.price = price;
    marker.text.assign(text);
    marker.hint.assign(hint);
    if (!written_.covers(p)) written_.add(p);
}

void TextMarkerOutput::resize(int n) {
    const std::size_t size = static_cast<std::size_t>(n);
    // The cut periods' slots are freed first, as shrinking slot_of_ loses their numbers.
    for (std::size_t p = size; p < slot_of_.size(); ++p)
        if (slot_of_[p] != kNone) free_slot(slot_of_[p]);
    if (size < slot_of_.size()) written_.shrink(n);
    slot_of_.resize(size, kNone);
}

void TextMarkerOutput::reset() {
    // Only the periods that hold a marker are visited.
    for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
        Slot& s = slots_[slot];
        // Freeing a free slot again would list it twice in free_, and two periods could then share
        // it.
        if (s.period == kNone) continue;
        slot_of_[static_cast<std::size_t>(s.period)] = kNone;
        if (!written_.covers(s.period)) written_.add(s.period);
        free_slot(static_cast<std::int32_t>(slot));
    }
}

}  // namespace barwise
