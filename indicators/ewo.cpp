// EWO: the wave oscillator, a fast minus a slow average of the median, the
// typical price or the close, drawn as a histogram coloured by its sign and
// by whether it moves away from zero or back toward it.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/waves.h"

namespace barwise {
namespace {

// Subtracts a slow average of a price from a fast one and draws the difference as a histogram in
// four colours. Prepare creates both averages as nested indicators of the same method over the
// same price, and the update methods bring them up to date before reading their lines. Each bar's
// colour depends on the bar before it, and on a tie on that bar's colour too, so periods have to
// be coloured in ascending order.
const TextTable kTexts{
    wave_texts(),
    {
        {"name", "Wave Oscillator"},
        {"description", "A fast minus a slow average of the price, coloured by sign and direction"},
        {"param_Source_name", "Price"},
        {"param_Source_description", "The price both averages read"},
        {"param_Source_valueM3", "Typical (H + L + C) / 3"},
        {"param_Source_valueM2", "Median (H + L) / 2"},
        {"param_Source_valueC", "Close"},
        {"param_Smooth_name", "Average"},
        {"param_Smooth_description", "The kind of average taken"},
        {"param_UPG_name", "rising bars above zero"},
        {"param_UPG_desc", "the bars above zero that move away from it"},
        {"param_UPF_name", "falling bars above zero"},
        {"param_UPF_desc", "the bars above zero that move back toward it"},
        {"param_DNG_name", "rising bars below zero"},
        {"param_DNG_desc", "the bars below zero that move back toward it"},
        {"param_DNF_name", "falling bars below zero"},
        {"param_DNF_desc", "the bars below zero that move away from it"},
    },
};

// Colours by sign (zero counts as above) and direction.
constexpr std::string_view kUpGrow = "clrUpGrow";
constexpr std::string_view kUpFall = "clrUpFall";
constexpr std::string_view kDnGrow = "clrDnGrow";
constexpr std::string_view kDnFall = "clrDnFall";

// The key selects both texts, so "UPG" reads param_UPG_name and param_UPG_desc; a new colour needs
// both entries in kTexts.
void declare_color(Declaration& d, std::string_view id, std::string_view key, Color color) {
    const std::string name = "param_" + std::string(key) + "_name";
    const std::string description = "param_" + std::string(key) + "_desc";
    declare_style(d, named_line(name, description), StyleIds{id, "", ""}, color);
}

class Ewo final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, group::kWaves);
        d.add_group(kCalculationGroup);
        declare_fast_slow(d);
        d.add_choice("Source", d.text("param_Source_name"), d.text("param_Source_description"), "M2");
        for (std::string value : {"M3", "M2", "C"})
            d.add_alternative("Source", d.text("param_Source_value" + value), "", value);
        declare_average_method(d, AverageMethodList::Ewo);
        d.add_group(kStyleGroup);
        declare_color(d, kUpGrow, "UPG", Color{0, 255, 0});
        declare_color(d, kUpFall, "UPF", Color{0, 127, 0});
        declare_color(d, kDnGrow, "DNG", Color{127, 0, 0});
        declare_color(d, kDnFall, "DNF", Color{255, 0, 0});
    }

    void Prepare(bool) override {
        const int fast_n = param_int("FastN");
        const int slow_n = param_int("SlowN");
        // Equal periods are refused as well: both averages use the same method and price, so their
        // difference would be zero throughout.
        if (fast_n >= slow_n) fail("Fast MA must be faster than Slow MA");
        const std::string& method = param_text("Method");
        const Series& price = chosen_price(param_text("Source"));
        // The nested indicator is looked up by the method's own name and given the period as its
        // single value.
        fast_ = &create_nested(method, price, {fast_n});
        slow_ = &create_nested(method, price, {slow_n});
        fast_line_ = &fast_->main();
        slow_line_ = &slow_->main();
        up_grow_ = param_color(kUpGrow);
        up_fall_ = param_color(kUpFall);
        dn_grow_ = param_color(kDnGrow);
        dn_fall_ = param_color(kDnFall);
        set_name(instance_name(identifier(), ",", {source().name(), fast_n, slow_n, method}));
        // The difference exists only where both averages do, so it starts at the later of their
        // first periods.
        out_ = &create_output("EWO", DrawKind::Histogram, name() + ".EWO", "EWO", up_grow_,
                              std::max(fast_line_->first_period(), slow_line_->first_period()));
        out_->set_precision(price_difference_precision(source()));
        out_->add_level(0);
    }

    void Update(int p, UpdateMode mode) override {
        // Both averages must be current at p before their difference is taken, even when p is
        // still too early to draw.
        slow_->update(p, mode);
        fast_->update(p, mode);
        const int f = out_->first_period();
        if (p < f) return;
        const double x = (*fast_line_)[p] - (*slow_line_)[p];
        out_->set(p, x);
        // The bar at f has no earlier one to compare with, so colouring starts at f + 1.
        if (p > f) out_->set_color(p, color(x, (*out_)[p - 1], p - 1));
    }

    // Does the work of Update in passes: both averages over the whole run, then all differences,
    // then the colours. The averages are updated before first is clamped, so they also receive the
    // periods that come before the histogram starts.
    void UpdateRange(int first, int last, UpdateMode mode) {
        slow_->update_range(first, last, mode);
        fast_->update_range(first, last, mode);
        const int f = out_->first_period();
        first = std::max(first, f);
        if (first > last) return;
        difference(*fast_line_, *slow_line_, *out_, first, last);
        // Ascending order matters: on a tie the colour of p - 1 is copied, so it must already be
        // final.
        for (int p = std::max(first, f + 1); p <= last; ++p)
            out_->set_color(p, color((*out_)[p], (*out_)[p - 1], p - 1));
    }

private:
    // "C" has no test of its own; whatever is neither "M3" nor "M2" reads the close.
    const Series& chosen_price(const std::string& value) const {
        if (value == "M3") return source().typical();
        if (value == "M2") return source().median();
        return source().close();
    }

    // Bright moving away from zero, dark moving back; a tie keeps the colour of period `kept`.
    Color color(double x, double before, int kept) const {
        // The sign of x picks the pair and the direction picks within it. From 0.3 to 0.5 gives
        // up_grow_, from -0.5 to -0.2 gives dn_grow_, and from 0.2 to -0.1 gives dn_fall_. A fall
        // to exactly 0 still counts as above and gives up_fall_.
        if (x == before) return out_->color_at(kept);
        if (x >= 0) return x > before ? up_grow_ : up_fall_;
        return x > before ? dn_grow_ : dn_fall_;
    }

    NestedIndicator* fast_ = nullptr;
    NestedIndicator* slow_ = nullptr;
    const OutputSeries* fast_line_ = nullptr;
    const OutputSeries* slow_line_ = nullptr;
    Color up_grow_{}, up_fall_{}, dn_grow_{}, dn_fall_{};
    OutputSeries* out_ = nullptr;
};

}  // namespace

const Module& ewo_module() {
    static const Module module = make_module<Ewo>("EWO", kTexts, {.rewrites_every_period = true});
    return module;
}

}  // namespace barwise
