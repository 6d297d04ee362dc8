// Real Volume: the traded amount of each bar from the market-summary server,
// rounded to the nearest thousand.
#include <cmath>

#include "framework/conventions.h"
#include "framework/module.h"
#include "market_summary/loader.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Real Volume"},
    {"desc", "The amount traded in each bar, as the market-summary server reports it"},
    {"group", "Volume Indicators"},
    {"color", "Color"},
    {"width", "Width"},
};

// Each row counts for the bar that holds its time; a simulation asks for rows
// up to 356 days past the chart.
constexpr LoaderTraits kTraits{.display_name = "Real Volume",
                               .default_server = kDefaultServer,
                               .row_in_containing_bar = true,
                               .simulation_moves_end = true};

class RealVolume final : public ServerDataIndicator {
public:
    RealVolume() : ServerDataIndicator(kTraits) {}

    static void Init(Declaration& d) {
        declare_server_data(d);
        d.add_group(kStyleGroup);
        declare_histogram_style(d, Color{0, 96, 191});
    }

private:
    void create_series() override {
        v_ = &create_histogram("v", "Real Volume");
    }

    void write(int p, const ServerBar* record) override {
        if (!record || p >= v_->size()) return;
        // The nearest thousand, halves up.
        v_->set(p, std::floor((record->resV + 500) / 1000) * 1000);
    }

    OutputSeries* v_ = nullptr;
};

}  // namespace

const Module& real_volume_module() {
    static const Module module = make_module<RealVolume>("REAL VOLUME", kTexts, kServerDataModuleTraits);
    return module;
}

}  // namespace barwise
