/*
 * Chooses where the reference bars come from and, when neither a supplied history nor the chart
 * itself fits, aggregates the chart's periods into candles. refresh folds each period but the
 * newest into base_ once, then show_newest lays the newest, which may still change, over it. base_
 * holds the open candle's final periods alone, while the last bar of built_ is what readers see.
 */
#include "host/reference_history.h"

#include <algorithm>

#include "framework/dates.h"
#include "framework/failure.h"

namespace barwise {

namespace {

// b joins a: a's date and open, b's close.
Bar combined(const Bar& a, const Bar& b) {
    // As open/high/low/close, 10/12/9/11 joined by 11/13/10/12 gives 10/13/9/12.
    return Bar{a.date, a.open, std::max(a.high, b.high), std::min(a.low, b.low), b.close, a.volume + b.volume};
}

}  // namespace

ReferenceHistory::ReferenceHistory(const PriceData& chart, const HistoryRequest& request,
                                   std::shared_ptr<const PriceData> supplied, int day_offset, int week_offset)
    : chart_(&chart),
      bar_size_(request.bar_size),
      candle_of_(request.bar_size, day_offset, week_offset),
      supplied_(std::move(supplied)) {
    if (!is_bar_size_code(bar_size_) || bar_size_ == "t1")
        throw Stop("no reference history of bar size \"" + bar_size_ + "\" can be had");
    if (supplied_) {
        const SourceInfo& info = supplied_->info();
        if (supplied_->kind() != SourceKind::Bar || info.bar_size != bar_size_ || info.instrument != request.instrument)
            throw Stop("the reference history supplied holds " + info.bar_size + " bars of " + info.instrument +
                       ", not the " + bar_size_ + " bars of " + request.instrument + " asked for");
        source_ = PriceSource(*supplied_);
        return;
    }
    // Without a history of its own the host has only the chart's prices.
    const SourceInfo& info = chart.info();
    if (info.instrument != request.instrument || info.bid != request.bid)
        throw Stop("no reference history of " + request.instrument + (request.bid ? " bid" : " ask") +
                   " prices: the host has only the chart's");
    if (chart.kind() == SourceKind::Bar && info.bar_size == bar_size_) {
        // built_ stays null here, which makes refresh do nothing.
        source_ = PriceSource(chart);
        return;
    }
    restart();
}

void ReferenceHistory::restart() {
    SourceInfo info = chart_->info();
    info.bar_size = bar_size_;
    built_ = PriceData::bars(info, chart_->has_volume());
    source_ = PriceSource(*built_);
    final_ = 0;
    has_base_ = false;
    refresh();
}

void ReferenceHistory::refresh() {
    if (!built_) return;
    const int n = chart_->size();
    // A chart shorter than what was folded forces a rebuild. This cannot recurse again, since
    // restart sets final_ to 0 first.
    if (n < final_) return restart();
    // With final_ at 3 and 6 periods, 3 and 4 are folded and 5 is shown; a second call only shows
    // 5 again.
    for (; final_ < n - 1; ++final_) fold(final_);
    if (n > 0) show_newest(n - 1);
}

Bar ReferenceHistory::chart_bar(int p) const {
    const PriceData& c = *chart_;
    if (c.kind() == SourceKind::Tick) {
        const double price = c.close()[p];
        return Bar{c.date(p), price, price, price, price, 0};
    }
    return Bar{c.date(p), c.open()[p], c.high()[p], c.low()[p], c.close()[p], c.has_volume() ? c.volume()[p] : 0};
}

void ReferenceHistory::fold(int p) {
    if (!chart_->close().has_value(p)) return;  // a period without a price adds nothing
    Bar bar = chart_bar(p);
    bar.date = candle_of_(bar.date).start;
    if (built_->size() == 0 || bar.date != open_candle_) start_candle(bar.date, bar);
    // The visible bar is not updated here; start_candle or show_newest writes base_ into it later.
    base_ = has_base_ ? combined(base_, bar) : bar;
    has_base_ = true;
}

void ReferenceHistory::show_newest(int p) {
    if (!chart_->close().has_value(p)) {
        if (has_base_) built_->change_last(base_);
        return;
    }
    Bar bar = chart_bar(p);
    bar.date = candle_of_(bar.date).start;
    if (built_->size() == 0 || bar.date != open_candle_) {
        start_candle(bar.date, bar);
        has_base_ = false;
        return;
    }
    // Built from base_ and not from the bar on show: with a final high of 12, a newest high of 15
    // revised to 13 gives 13, where the shown bar would have kept 15.
    built_->change_last(has_base_ ? combined(base_, bar) : bar);
}

void ReferenceHistory::start_candle(double candle, const Bar& bar) {
    // The bar of the candle before is complete: its final periods alone.
    if (built_->size() > 0 && has_base_) built_->change_last(base_);
    // Comes after change_last, because append makes the new bar the last one.
    built_->append(bar);
    open_candle_ = candle;
    // fold starts base_ anew from this period at once; after show_newest it stays unset until the
    // period is final.
    has_base_ = false;
}

}  // namespace barwise
