#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/price_source.h"
#include "framework/written_periods.h"
#include "host/engine.h"

namespace barwise {

// Rows: every period of the data and every period an extent adds past the newest.
int row_count(const HostedInstance& instance, const PriceData& data);

// The date of a period; past the newest period, the following candles of the
// bar size (trading days only below a week); none for ticks.
std::optional<double> period_date(const PriceData& data, int period);

// The rows of an instance's output that may have changed since the last
// look (a live feed's, a live caller's): the periods the instance's record of
// changes names (values, colours, markers, groups, whatever the module wrote,
// at any period), every new row, the rows past the newest bar whose dates a
// new bar moves on, and the bars whose prices the caller wrote when its rows
// show them (JSON rows do). Nothing is compared: the cost follows
// what changed, not the length of the history.
class ChangedRows {
public:
    // prices_shown: the rows show the bars' prices (JSON), so a bar written is a row changed.
    explicit ChangedRows(bool prices_shown) : prices_shown_(prices_shown) {}
    // A bar appended or changed at `period`.
    void prices_written(int period) {
        if (prices_shown_ && !prices_.covers(period)) prices_.add(period);
    }
    // The rows, oldest first; the instance's record is taken.
    const std::vector<int>& take(HostedInstance& instance, const PriceData& data);
    // The record the last take took (chart objects, breaks, bookmarks, status: what rows do not carry).
    const Changes& changes() const { return changes_; }

private:
    bool prices_shown_;
    WrittenPeriods prices_;
    int rows_ = 0, bars_ = 0;
    std::vector<int> changed_;
    Changes changes_;
};

// A column put before a row's own: the feed of many instruments names each
// row's instrument this way ("instrument" and "EUR/USD").
struct RowLabel {
    std::string column, value;
};

}  // namespace barwise
