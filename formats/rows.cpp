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
    const bool skip_weekends = code != "W1" && code != "M1";
    double date = data.date(data.size() - 1);
    for (int p = data.size(); p <= period; ++p) {
        do date = candle_bounds(code, date).end;
        while (skip_weekends && is_non_trading(date));
    }
    return date;
}

}  // namespace barwise
