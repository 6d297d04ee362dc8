// Market Movers Index: the amount per deal of each bar, the traded amount over
// the number of deals as the market-summary server reports both.
#include "framework/conventions.h"
#include "framework/module.h"
#include "market_summary/loader.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Market Movers Index"},
    {"desc", "The average amount per deal in each bar, as the market-summary server reports them"},
    {"group", "Volume Indicators"},
    {"color", "Color"},
    {"width", "Width"},
};

constexpr LoaderTraits kTraits{.display_name = "Market Movers Index", .default_server = kDefaultServer};

class MarketMoversIndex final : public ServerDataIndicator {
public:
    MarketMoversIndex() : ServerDataIndicator(kTraits) {}

    static void Init(Declaration& d) { declare_server_data_line(d, Color{0, 96, 191}); }

private:
    void create_series() override {
        v_ = &create_internal(source().first_period());
        t_ = &create_internal(source().first_period());
        // The same identifier as the output of Transactions.
        index_ = &create_line("t", "Market Movers Index");
    }

    void write(int p, const ServerBar* record) override {
        if (!record || p >= t_->size()) return;
        t_->set(p, record->resT);
        v_->set(p, record->resV);
        // A bar without deals has no amount per deal.
        if ((*t_)[p] != 0)
            index_->set(p, (*v_)[p] / (*t_)[p]);
        else
            index_->clear(p);
    }

    Series* v_ = nullptr;
    Series* t_ = nullptr;
    OutputSeries* index_ = nullptr;
};

}  // namespace

const Module& market_movers_index_module() {
    static const Module module = make_module<MarketMoversIndex>("MARKET_MOVERS_INDEX", kTexts, kServerDataModuleTraits);
    return module;
}

}  // namespace barwise
