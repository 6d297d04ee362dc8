#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/color.h"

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

// A per-period output of text or glyph markers, at most one a period.
class TextMarkerOutput {
public:
    TextMarkerOutput(MarkerStyle style, int first_period) : style_(std::move(style)), first_(first_period) {}

    // Sets (or replaces) the marker of period p. A period outside the output
    // or a price that is not finite is a Stop, as for a series.
    void set(int p, double price, std::string_view text, std::string_view hint = {});
    // Leaves period p empty; harmless where there is no marker or no period.
    void remove(int p);
    // The marker of period p; nullptr where there is none.
    const Marker* at(int p) const {
        return static_cast<std::size_t>(p) < markers_.size() && markers_[static_cast<std::size_t>(p)]
                   ? &*markers_[static_cast<std::size_t>(p)]
                   : nullptr;
    }

    const MarkerStyle& style() const { return style_; }
    int first_period() const { return first_; }
    int size() const { return static_cast<int>(markers_.size()); }

    // Storage management, for the host.
    void resize(int n) { markers_.resize(static_cast<std::size_t>(n)); }
    void reset();

private:
    MarkerStyle style_;
    int first_;
    std::vector<std::optional<Marker>> markers_;
};

}  // namespace barwise
