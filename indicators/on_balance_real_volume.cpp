// On Balance Real Volume: a running balance of the real volume from the
// market-summary server, added when the close rises and subtracted when it falls.
#include <cmath>

#include "framework/conventions.h"
#include "framework/module.h"
#include "market_summary/loader.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "On Balance Real Volume"},
    {"desc", "The running balance of the amount traded in each bar, signed by the move of the close"},
    {"group", "Volume Indicators"},
    {"color", "Color"},
    {"width", "Width"},
};

constexpr LoaderTraits kTraits{.display_name = "On Balance Real Volume", .default_server = kDefaultServer};

class OnBalanceRealVolume final : public ServerDataIndicator {
public:
    OnBalanceRealVolume() : ServerDataIndicator(kTraits) {}

    static void Init(Declaration& d) { declare_server_data_line(d, Color{0, 96, 191}); }

private:
    void create_series() override {
        first_ = source().first_period();
        v_ = &create_internal(first_);
        obv_ = &create_line("obv", "On Balance Real Volume");
    }

    void write(int p, const ServerBar* record) override {
        if (!record) {
            // The balance carries over a bar without server data.
            if (p > first_) carry(p);
            return;
        }
        if (p >= v_->size()) return;
        // The nearest thousand, halves up.
        const double v = std::floor((record->resV + 500) / 1000) * 1000;
        v_->set(p, v);
        const Series& close = source().close();
        // The balance starts at the first bar with server data.
        if (p == first_ || !obv_->has_value(p - 1))
            obv_->set(p, v);
        else if (close[p] > close[p - 1])
            obv_->set(p, (*obv_)[p - 1] + v);
        else if (close[p] < close[p - 1])
            obv_->set(p, (*obv_)[p - 1] - v);
        else
            obv_->set(p, (*obv_)[p - 1]);
    }

    void carry(int p) {
        if (obv_->has_value(p - 1))
            obv_->set(p, (*obv_)[p - 1]);
        else
            obv_->clear(p);
    }

    int first_ = 0;
    Series* v_ = nullptr;
    OutputSeries* obv_ = nullptr;
};

}  // namespace

const Module& on_balance_real_volume_module() {
    static const Module module =
        make_module<OnBalanceRealVolume>("ON_BALANCE_REAL_VOLUME", kTexts, kServerDataModuleTraits);
    return module;
}

}  // namespace barwise
