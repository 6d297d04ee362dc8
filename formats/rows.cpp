#include "formats/rows.h"

#include <algorithm>

#include "framework/dates.h"

namespace barwise {

int row_count(const HostedInstance& instance, const PriceData& data) {
    int rows = data.size();
    for (const auto& s : instance.outputs()) rows = std::max(rows, s->size());
    for (const auto& g : instance.channel_groups()) rows = std::max({rows, g.top->size(), g.bottom->size()});
    for (const auto& m : instance.marker_outputs()) rows = std::max(rows, m->size());
    return rows;
}

std::optional<double> period_date(const PriceData& data, int period) {
    if (period < data.size()) return data.date(period);
    const std::string& code = data.info().bar_size;
    if (data.size() == 0 || code == "t1" || !is_bar_size_code(code)) return std::nullopt;
    // The dates past the newest follow from its date and the bar size alone:
    // found once and kept (for each thread that writes rows), since every row
    // written past the newest would step through the candles (and weekends) before it.
    struct Following {
        double newest = kNoValue;
        std::string code;
        std::vector<double> dates;  // of the periods after the newest, in order
    };
    thread_local Following following;
    const double newest = data.date(data.size() - 1);
    if (!(following.newest == newest) || following.code != code) following = Following{newest, code, {}};
    const bool skip_weekends = code != "W1" && code != "M1";
    const std::size_t wanted = static_cast<std::size_t>(period - data.size());
    while (following.dates.size() <= wanted) {
        double date = following.dates.empty() ? newest : following.dates.back();
        do date = candle_bounds(code, date).end;
        while (skip_weekends && is_non_trading(date));
        following.dates.push_back(date);
    }
    return following.dates[wanted];
}

const std::vector<int>& ChangedRows::take(HostedInstance& instance, const PriceData& data) {
    changes_ = instance.take_changes();
    std::vector<PeriodRange> runs = changes_.periods();
    const int rows = row_count(instance, data);
    // New rows, and the rows past the newest bar, whose dates follow it: a new bar moves them on.
    const int dated_from = data.size() == bars_ ? rows_ : std::min(bars_, data.size());
    if (dated_from < rows) runs.push_back({dated_from, rows - 1});
    for (const PeriodRange& run : prices_.take()) runs.push_back(run);
    changed_.clear();
    for (const PeriodRange& run : joined(std::move(runs)))
        for (int p = std::max(run.first, 0); p <= std::min(run.last, rows - 1); ++p) changed_.push_back(p);
    rows_ = rows;
    bars_ = data.size();
    return changed_;
}

}  // namespace barwise
