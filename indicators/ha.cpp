// HA: Heikin-Ashi candles. Each candle opens halfway through the candle before
// and closes on the average of its bar's four prices; its high and low take in
// the bar's own range. Drawn as a candle group in place of the source.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Heikin-Ashi"},
    {"description", "Smoothed candles: each opens halfway through the candle before"},
};

class Ha final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OverPrices, group::kTrend);
        d.set_replaces_source();
    }

    void Prepare(bool) override {
        bars_ = &source();
        set_name(instance_name(identifier(), "", {bars_->name()}));
        const Color color = host_label_color();
        const int first = bars_->first_period() + 1;
        auto candle = [&](const char* id) -> OutputSeries& {
            return create_output(id, DrawKind::Line, name() + "." + id, id, color, first);
        };
        open_ = &candle("open");
        high_ = &candle("high");
        low_ = &candle("low");
        close_ = &candle("close");
        create_candle_group(CandleGroup{name(), "HA", open_, high_, low_, close_});
    }

    void Update(int p, UpdateMode) override {
        if (p < open_->first_period()) return;
        Series &open = *open_, &high = *high_, &low = *low_, &close = *close_;
        candle(p, Body{(*open_)[p - 1], (*close_)[p - 1]}, open, high, low, close);
    }

    void UpdateRange(int first, int last, UpdateMode) {
        first = std::max(first, open_->first_period());
        if (first > last) return;
        RunOutput open(*open_, first, last), high(*high_, first, last), low(*low_, first, last),
            close(*close_, first, last);
        Body before{(*open_)[first - 1], (*close_)[first - 1]};  // none at the first period
        for (int p = first; p <= last; ++p) before = candle(p, before, open, high, low, close);
        finish(open, high, low, close);
    }

private:
    struct Body {
        double open, close;
    };

    // The candle at p from the body of the one before (the bars' own before the first).
    template <class Out>
    Body candle(int p, Body before, Out& open_out, Out& high_out, Out& low_out, Out& close_out) const {
        const double open = p == open_->first_period() ? (bars_->open()[p - 1] + bars_->close()[p - 1]) / 2
                                                       : (before.open + before.close) / 2;
        const double close = (bars_->open()[p] + bars_->high()[p] + bars_->low()[p] + bars_->close()[p]) / 4;
        open_out.set(p, open);
        close_out.set(p, close);
        high_out.set(p, std::max({open, close, bars_->high()[p]}));
        low_out.set(p, std::min({open, close, bars_->low()[p]}));
        return Body{open, close};
    }

    const PriceSource* bars_ = nullptr;
    OutputSeries* open_ = nullptr;
    OutputSeries* high_ = nullptr;
    OutputSeries* low_ = nullptr;
    OutputSeries* close_ = nullptr;
};

}  // namespace

const Module& ha_module() {
    static const Module module = make_module<Ha>("HA", kTexts);
    return module;
}

}  // namespace barwise
