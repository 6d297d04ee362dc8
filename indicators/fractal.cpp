// FRACTAL: marks every bar whose high stands strictly above the highs of the
// two bars on each side of it (an up fractal), and every bar whose low stands
// strictly below theirs (a down fractal), with an optional price label.
#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Fractals"},
    {"description", "Bars whose high or low stands beyond the two bars on each side"},
    {"param_UP_line_name", "the up fractals"},
    {"param_UP_line_desc", "the marks above the up fractals"},
    {"param_DN_line_name", "the down fractals"},
    {"param_DN_line_desc", "the marks below the down fractals"},
    {"param_show_price", "Show the price"},
    {"param_show_price_1", "Write the price of each fractal beside its mark"},
    {"param_PRICE_name", "the price labels"},
    {"param_PRICE_desc", "the prices written beside the marks"},
};

// Glyph codes of the symbol font: an upward and a downward mark.
constexpr std::string_view kUpGlyph = "217";
constexpr std::string_view kDownGlyph = "218";

class Fractal final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OverPrices, group::kBillWilliams);
        d.add_group(kStyleGroup);
        declare_style(d, named_line("param_UP_line_name", "param_UP_line_desc"), StyleIds{"clrUP", "", ""},
                      kHostUpCandleColor);
        declare_style(d, named_line("param_DN_line_name", "param_DN_line_desc"), StyleIds{"clrDN", "", ""},
                      kHostDownCandleColor);
        d.add_boolean("ShowPrice", d.text("param_show_price"), d.text("param_show_price_1"), false);
        declare_style(d, named_line("param_PRICE_name", "param_PRICE_desc"), StyleIds{"clrPrice", "", ""},
                      Color{128, 128, 128});
    }

    void Prepare(bool) override {
        show_price_ = param_bool("ShowPrice");
        bars_ = &source();
        set_name(instance_name(identifier(), "", {bars_->name()}));
        const Color price = param_color("clrPrice");
        using H = HorizontalAlignment;
        using V = VerticalAlignment;
        up_ = &create_marker_output({"Up", "Up", "Wingdings", 14, H::Center, V::Top, param_color("clrUP")}, 0);
        down_ = &create_marker_output({"Dn", "Dn", "Wingdings", 14, H::Center, V::Bottom, param_color("clrDN")}, 0);
        up_label_ = &create_marker_output({"", "UpL", "Verdana", 7, H::Right, V::Top, price}, 0);
        down_label_ = &create_marker_output({"", "DnL", "Verdana", 7, H::Right, V::Bottom, price}, 0);
    }

    // The candidate two bars back is decided, and decided again on every change
    // of the newest bar, once it has two neighbours on each side.
    void Update(int p, UpdateMode) override {
        if (p <= 6) return;
        const int m = p - 2;
        const Series& high = bars_->high();
        const Series& low = bars_->low();
        mark(*up_, *up_label_, kUpGlyph, m, high[m], beyond(high, m, [](double x, double y) { return x > y; }));
        mark(*down_, *down_label_, kDownGlyph, m, low[m], beyond(low, m, [](double x, double y) { return x < y; }));
    }

private:
    // Whether s[m] stands strictly beyond each of its two neighbours on both
    // sides; all four counted, without a branch on each outcome of a coin toss.
    template <class Beyond>
    static bool beyond(const Series& s, int m, Beyond further) {
        const double x = s[m];
        const int passed = int{further(x, s[m - 2])} + int{further(x, s[m - 1])} + int{further(x, s[m + 1])} +
                           int{further(x, s[m + 2])};
        return passed == 4;
    }

    // Sets the glyph (with the price as its hint) and, when shown, the price label; or removes both.
    void mark(TextMarkerOutput& glyph, TextMarkerOutput& label, std::string_view glyph_text, int m, double price,
              bool marked) const {
        if (!marked) {
            glyph.remove(m);
            label.remove(m);
            return;
        }
        const std::string text = format_real(price);
        glyph.set(m, price, glyph_text, text);
        if (show_price_) label.set(m, price, "  " + text);
    }

    bool show_price_ = false;
    const PriceSource* bars_ = nullptr;
    TextMarkerOutput* up_ = nullptr;
    TextMarkerOutput* down_ = nullptr;
    TextMarkerOutput* up_label_ = nullptr;
    TextMarkerOutput* down_label_ = nullptr;
};

}  // namespace

const Module& fractal_module() {
    static const Module module = make_module<Fractal>("FRACTAL", kTexts);
    return module;
}

}  // namespace barwise
