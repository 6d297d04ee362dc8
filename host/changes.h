#pragma once

#include <vector>

#include "framework/written_periods.h"

namespace barwise {

// What the calls into the engine changed in a root instance since its changes
// were last taken (HostedInstance::take_changes): every update, newest-bar
// change, recompute, recalculation and asynchronous completion in between.
// Each write records where it lands, a write below the period being computed
// (a leg redrawn, a fractal confirmed two bars back, a shifted series) too, so
// no changed period is missing; a period is named only where the module (or
// the host clearing for a recalculation) wrote it, even with the same value.
struct Changes {
    // The instance was recalculated: every period of every output was written.
    bool recalculated = false;
    // Per output series, in the order of outputs(): the periods whose value,
    // colour or break was written.
    std::vector<std::vector<PeriodRange>> series;
    // Per output series: a bookmark was set or unset.
    std::vector<bool> bookmarks;
    // Per text marker output: the periods whose marker was set or removed.
    std::vector<std::vector<PeriodRange>> markers;
    // Per candle group and per channel group: the periods any of its series was written at.
    std::vector<std::vector<PeriodRange>> candles, channels;
    // Chart lines and labels by number: drawn (new, moved or drawn again) and removed.
    std::vector<int> lines_drawn, lines_removed, labels_drawn, labels_removed;
    // The status text changed.
    bool status = false;

    // Every period named above, oldest first, runs joined: the rows that changed.
    std::vector<PeriodRange> periods() const;
    bool empty() const;
};

}  // namespace barwise
