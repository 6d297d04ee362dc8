/*
 * Merges the written periods of series, markers, candle and channel groups into one list, and
 * tells whether anything changed at all.
 */
#include "host/changes.h"

namespace barwise {

std::vector<PeriodRange> Changes::periods() const {
    std::vector<PeriodRange> all;
    for (const auto* group : {&series, &markers, &candles, &channels})
        for (const auto& runs : *group) all.insert(all.end(), runs.begin(), runs.end());
    return joined(std::move(all));
}

bool Changes::empty() const {
    for (const auto* group : {&series, &markers})
        for (const auto& runs : *group)
            if (!runs.empty()) return false;
    for (bool b : bookmarks)
        if (b) return false;
    // Series and markers are done; periods() still covers candles and channels.
    return !recalculated && !status && lines_drawn.empty() && lines_removed.empty() && labels_drawn.empty() &&
           labels_removed.empty() && periods().empty();
}

}  // namespace barwise
