// Transactions: the number of deals in each bar from the market-summary server.
#include "framework/conventions.h"
#include "framework/module.h"
#include "market_summary/loader.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Transactions"},
    {"desc", "The number of deals in each bar, as the market-summary server reports it"},
    {"group", "Volume Indicators"},
    {"color", "Color"},
    {"width", "Width"},
};

// A row counts only when a chart period's bar holds its time.
constexpr LoaderTraits kTraits{.display_name = "Transactions", .default_server = kDefaultServer};

class Transactions final : public ServerDataIndicator {
public:
    Transactions() : ServerDataIndicator(kTraits) {}

    static void Init(Declaration& d) {
        declare_server_data(d);
        d.add_group(kStyleGroup);
        declare_histogram_style(d, Color{219, 0, 0});
    }

private:
    void create_series() override {
        t_ = &create_histogram("t", "Transactions");
    }

    void write(int p, const ServerBar* record) override {
        if (!record || p >= t_->size()) return;
        t_->set(p, record->resT);
    }

    OutputSeries* t_ = nullptr;
};

}  // namespace

const Module& transactions_module() {
    static const Module module = make_module<Transactions>("TRANSACTIONS", kTexts, kServerDataModuleTraits);
    return module;
}

}  // namespace barwise
