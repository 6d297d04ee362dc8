// Directional Real Volume: the buy amount of each bar above zero and the sell
// amount below, from the market-summary server; on request also the total and
// the net amount.
#include <cmath>

#include "framework/conventions.h"
#include "framework/module.h"
#include "market_summary/loader.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Directional Real Volume"},
    {"desc", "The bought and the sold amount of each bar, as the market-summary server reports them"},
    {"group", "Volume Indicators"},
};

// The only server-data indicator with a server address of its own and a trace of its loading.
constexpr LoaderTraits kTraits{
    .display_name = "Directional Real Volume", .default_server = "127.0.0.1", .traces = true};

// "0" shows a series, "1" keeps it internal.
constexpr std::string_view kShow = "0";

void declare_show(Declaration& d, std::string id, std::string label) {
    d.add_choice(id, std::move(label), "", "1");
    d.add_alternative(id, "Yes", "", "0");
    d.add_alternative(id, "No", "", "1");
}

// `Xclr` and `Xwidth` (1 to 100) of one kind of bar, X its letter.
void declare_bars(Declaration& d, const std::string& letter, const std::string& name, Color color) {
    d.add_color(letter + "clr", "Color of " + name + " bars", "", color);
    d.add_integer(letter + "width", "Width of " + name + " bars", "", 100, 1, 100);
}

class DirectionalRealVolume final : public ServerDataIndicator {
public:
    DirectionalRealVolume() : ServerDataIndicator(kTraits) {}

    static void Init(Declaration& d) {
        declare_server_data(d);
        d.add_group("Options");
        declare_show(d, "Show_Net_Volume", "Show net volume");
        declare_show(d, "Show_Total_Volume", "Show Total volume");
        d.add_group(kStyleGroup);
        declare_bars(d, "B", "Buy", Color{0, 96, 191});
        declare_bars(d, "S", "Sell", Color{219, 0, 0});
        declare_bars(d, "N", "Net", Color{0, 0, 0});
        declare_bars(d, "T", "Total", Color{192, 192, 192});
    }

private:
    void create_series() override {
        total_ = &shown_or_internal("Show_Total_Volume", "v_t", "Total", "T");
        buy_ = &create_histogram("v_b", "Buy", "Bclr", "Bwidth");
        sell_ = &create_histogram("v_s", "Sell", "Sclr", "Swidth");
        net_ = &shown_or_internal("Show_Net_Volume", "v_n", "Net", "N");
    }

    Series& shown_or_internal(std::string_view show, std::string identifier, const std::string& name,
                              const std::string& style) {
        if (param_text(show) != kShow) return create_internal(source().first_period());
        return create_histogram(std::move(identifier), name, style + "clr", style + "width");
    }

    void write(int p, const ServerBar* record) override {
        if (!record || p >= buy_->size()) return;
        const ServerBar& r = *record;
        total_->set(p, std::floor(r.boa + r.bca + r.soa + r.sca + 0.5));
        buy_->set(p, std::floor(r.boa + r.bca + 0.5));
        // The sell amount negated, a half rounding toward zero; adding 0 makes the
        // negated zero of a sell of exactly 0.5 a plain 0, never shown as "-0".
        sell_->set(p, std::floor(-1 * (r.soa + r.sca - 0.5)) + 0.0);
        // Rounded down, no half added.
        net_->set(p, std::floor(r.boa + r.bca - r.soa - r.sca));
    }

    Series* total_ = nullptr;
    Series* buy_ = nullptr;
    Series* sell_ = nullptr;
    Series* net_ = nullptr;
};

}  // namespace

const Module& directional_real_volume_module() {
    static const Module module =
        make_module<DirectionalRealVolume>("DIRECTIONAL_REAL_VOLUME", kTexts, kServerDataModuleTraits);
    return module;
}

}  // namespace barwise
