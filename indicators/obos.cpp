// OBOS: an overbought/oversold oscillator drawn as candles. The deviation of a
// weighted price from its exponential average, in percent of its standard
// deviation, is smoothed by exponential averages two and three times; each
// candle spans the two smoothings and is coloured by their direction.
#include <algorithm>

#include "framework/conventions.h"
#include "framework/module.h"
#include "framework/series_math.h"

namespace barwise {
namespace {

const TextTable kTexts{
    {"name", "Overbought/Oversold"},
    {"description", "A smoothed, normalised deviation of the weighted price, drawn as candles"},
    {"UP_Color_name", "Rising colour"},
    {"UP_Color_description", "The colour of a candle whose open and close both rose"},
    {"DN_Color_name", "Falling colour"},
    {"DN_Color_description", "The colour of a candle whose open and close both fell"},
    {"OB_Color_name", "Neutral colour"},
    {"OB_Color_description", "The colour of a candle that neither rose nor fell"},
    {"assert_PERIOD_in_range", "The number of periods must be from 1 to 10000"},
};

// The bound of the exponential averages it nests, so that a PERIOD they cannot take is refused here.
constexpr int kMaxPeriod = 10'000;
constexpr Color kCandleSeriesColor{128, 128, 128};

class Obos final : public Instance {
public:
    static void Init(Declaration& d) {
        declare_identity(d, SourceKind::Bar, Placement::OwnPane, {});
        d.add_group(kCalculationGroup);
        d.add_integer("PERIOD", d.text("number_of_periods_name"), d.text("number_of_periods_description"), 9);
        d.add_group(kStyleGroup);
        d.add_color("UP_color", d.text("UP_Color_name"), d.text("UP_Color_description"), Color{0, 255, 0});
        d.add_color("DN_color", d.text("DN_Color_name"), d.text("DN_Color_description"), Color{255, 0, 0});
        d.add_color("OB_color", d.text("OB_Color_name"), d.text("OB_Color_description"), Color{0, 0, 255});
    }

    void Prepare(bool only_name) override {
        // PERIOD has no declared bounds; a window needs at least one period.
        period_ = param_int("PERIOD");
        if (period_ < 1 || period_ > kMaxPeriod) fail_with("assert_PERIOD_in_range");
        set_name(instance_name(identifier(), ", ", {source().name(), period_}));
        weighted_ = &create_internal(source().first_period());
        e1_ = &create_nested("EMA", *weighted_, {period_});
        e1_line_ = &e1_->main();
        deviation_ = &create_internal(e1_line_->first_period() + period_);
        e2_ = &create_nested("EMA", *deviation_, {period_});
        e2_line_ = &e2_->main();
        twice_ = &create_internal(e2_line_->first_period());
        e3_ = &create_nested("EMA", *twice_, {period_});
        e3_line_ = &e3_->main();
        thrice_ = &create_internal(e3_line_->first_period());
        e4_ = &create_nested("EMA", *thrice_, {period_});
        e4_line_ = &e4_->main();
        if (only_name) return;
        up_ = param_color("UP_color");
        down_ = param_color("DN_color");
        neutral_ = param_color("OB_color");
        const int first = e4_line_->first_period();
        auto candle_series = [&](const char* id) {
            return &create_output(id, DrawKind::Line, name(), id, kCandleSeriesColor, first);
        };
        open_ = candle_series("open");
        high_ = candle_series("high");
        low_ = candle_series("low");
        close_ = candle_series("close");
        create_candle_group(CandleGroup{"OBOS", "", open_, high_, low_, close_});
    }

    void Update(int p, UpdateMode mode) override {
        if (!weigh(p)) return;
        e1_->update(p, mode);
        if (p < deviation_->first_period()) return;
        deviate(p);
        e2_->update(p, mode);
        if (p < twice_->first_period()) return;
        twice_->set(p, (*e2_line_)[p]);
        e3_->update(p, mode);
        if (p < thrice_->first_period()) return;
        thrice_->set(p, (*e3_line_)[p]);
        e4_->update(p, mode);
        candle(p);
    }

    // The same steps a stage at a time: each stage over the whole run, each
    // nested average over its own run of the stage before.
    void UpdateRange(int first, int last, UpdateMode mode) {
        first = std::max(first, weighted_->first_period());
        if (first > last) return;
        for (int p = first; p <= last; ++p) weigh(p);
        e1_->update_range(first, last, mode);
        for (int p = std::max(first, deviation_->first_period()); p <= last; ++p)
            if (weighed(p)) deviate(p);
        e2_->update_range(first, last, mode);
        for (int p = std::max(first, twice_->first_period()); p <= last; ++p)
            if (weighed(p)) twice_->set(p, (*e2_line_)[p]);
        e3_->update_range(first, last, mode);
        for (int p = std::max(first, thrice_->first_period()); p <= last; ++p)
            if (weighed(p)) thrice_->set(p, (*e3_line_)[p]);
        e4_->update_range(first, last, mode);
        for (int p = first; p <= last; ++p)
            if (weighed(p)) candle(p);
    }

private:
    // Whether period p has a weighted price: a period without a price repeats
    // the previous one, so that the averages, which catch up on every period,
    // never read a gap; before the first price there is none, and nothing is
    // computed there.
    bool weighed(int p) const { return source().has_data(p) || weighted_->has_value(p - 1); }
    bool weigh(int p) {
        if (p < weighted_->first_period()) return false;
        const PriceSource& bars = source();
        if (bars.has_data(p))
            weighted_->set(p, (bars.high()[p] + bars.low()[p] + 2 * bars.close()[p]) / 4);
        else if (weighted_->has_value(p - 1))
            weighted_->set(p, (*weighted_)[p - 1]);
        else
            return false;
        return true;
    }

    void deviate(int p) {
        const double d = standard_deviation(*weighted_, periods(p - period_, p));
        // No spread at all means no deviation from the average.
        deviation_->set(p, d != 0 ? ((*weighted_)[p] - (*e1_line_)[p]) * 100 / d : 0);
    }

    // A period without a price gets no candle.
    void candle(int p) {
        if (!open_ || !source().has_data(p) || p < open_->first_period()) return;
        const double open = (*e4_line_)[p], close = (*thrice_)[p];
        open_->set(p, open);
        close_->set(p, close);
        high_->set(p, std::max(open, close));
        low_->set(p, std::min(open, close));
        open_->set_color(p, candle_color(p, open, close));
    }

    // Without a previous candle (the first one, or after a period without a
    // price) a candle neither rose nor fell.
    Color candle_color(int p, double open, double close) const {
        if (!open_->has_value(p - 1)) return neutral_;
        const double prev_open = (*open_)[p - 1], prev_close = (*close_)[p - 1];
        if (prev_open < open && prev_close < close) return up_;
        if (prev_open > open && prev_close > close) return down_;
        return neutral_;
    }

    int period_ = 0;
    Color up_{}, down_{}, neutral_{};
    Series* weighted_ = nullptr;   // W
    Series* deviation_ = nullptr;  // Z
    Series* twice_ = nullptr;      // Y, a copy of E2
    Series* thrice_ = nullptr;     // U, a copy of E3
    NestedIndicator* e1_ = nullptr;
    NestedIndicator* e2_ = nullptr;
    NestedIndicator* e3_ = nullptr;
    NestedIndicator* e4_ = nullptr;
    const OutputSeries* e1_line_ = nullptr;
    const OutputSeries* e2_line_ = nullptr;
    const OutputSeries* e3_line_ = nullptr;
    const OutputSeries* e4_line_ = nullptr;
    OutputSeries* open_ = nullptr;
    OutputSeries* high_ = nullptr;
    OutputSeries* low_ = nullptr;
    OutputSeries* close_ = nullptr;
};

}  // namespace

const Module& obos_module() {
    static const Module module = make_module<Obos>("OBOS", kTexts, {.honours_name_only = true});
    return module;
}

}  // namespace barwise
