#pragma once

#include <memory>
#include <string>

#include "framework/chart_objects.h"
#include "framework/dates.h"
#include "framework/price_source.h"

namespace barwise {

// The reference history the host keeps for one instance: bars of the size it
// asked for. They are a history the caller supplied, or the chart itself when
// its bars have that size, or else the chart's bars aggregated into candles of
// that size (open of the first, highest high, lowest low, close of the last,
// volume summed), which refresh() keeps current as the chart grows and its
// newest bar changes.
class ReferenceHistory {
public:
    // A supplied history must be of the instrument and bar size asked for (a Stop otherwise).
    ReferenceHistory(const PriceData& chart, const HistoryRequest& request, std::shared_ptr<const PriceData> supplied,
                     int day_offset, int week_offset);

    const PriceSource& source() const { return source_; }
    // Brings an aggregated history up to date with the chart; the work is
    // the chart's new periods and its newest one.
    void refresh();

private:
    void restart();
    // A final chart period joins its candle's bar; the newest one is shown on top of them.
    void fold(int p);
    void show_newest(int p);
    void start_candle(double candle, const Bar& bar);
    Bar chart_bar(int p) const;

    const PriceData* chart_;
    std::string bar_size_;
    CandleFinder candle_of_;
    std::shared_ptr<const PriceData> supplied_;
    std::shared_ptr<PriceData> built_;  // the aggregated bars, when neither of the others serves
    PriceSource source_;

    int final_ = 0;             // chart periods folded into the aggregated bars
    double open_candle_ = 0;    // start of the candle of the newest aggregated bar
    bool has_base_ = false;     // whether a final chart period lies in that candle
    Bar base_;                  // those final periods aggregated
};

}  // namespace barwise
