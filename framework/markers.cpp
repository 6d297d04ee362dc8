#include "framework/markers.h"

#include <cmath>

#include "framework/failure.h"

namespace barwise {

void TextMarkerOutput::set(int p, double price, std::string_view text, std::string_view hint) {
    if (static_cast<std::size_t>(p) >= markers_.size())
        throw Stop("period " + std::to_string(p) + " lies outside the marker output " + style_.label);
    if (!std::isfinite(price))
        throw Stop("non-finite marker price at period " + std::to_string(p) + " of " + style_.label);
    auto& slot = markers_[static_cast<std::size_t>(p)];
    if (!slot) slot.emplace();
    // Assigned in place: a marker set again at the same period reuses its texts' storage.
    slot->price = price;
    slot->text.assign(text);
    slot->hint.assign(hint);
}

void TextMarkerOutput::remove(int p) {
    if (static_cast<std::size_t>(p) < markers_.size()) markers_[static_cast<std::size_t>(p)].reset();
}

void TextMarkerOutput::reset() {
    for (auto& m : markers_) m.reset();
}

}  // namespace barwise
