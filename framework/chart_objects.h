#pragma once

#include <string>

#include "framework/color.h"
#include "framework/series.h"

// What an instance draws on the chart besides its series, and the bars of
// another size it may ask the host for.
namespace barwise {

// A straight line between two (date, price) points, with a text beside it.
struct ChartLine {
    double start_date = 0, start_price = 0;
    double end_date = 0, end_price = 0;
    Color color{};
    LineStyle style = LineStyle::Solid;
    int width = 1;
    std::string text;

    friend bool operator==(const ChartLine&, const ChartLine&) = default;
};

// A text at a (date, price) point.
struct ChartLabel {
    double date = 0, price = 0;
    std::string text;
    Color color{};

    friend bool operator==(const ChartLabel&, const ChartLabel&) = default;
};

// A reference history: bars of `bar_size` for an instrument and price side,
// kept current by the host. The host reports loading_cookie through
// AsyncOperationFinished when it starts to (re)load them and loaded_cookie
// when they are ready.
struct HistoryRequest {
    std::string instrument;
    std::string bar_size;
    bool bid = true;
    int count = 0;  // a hint of how many bars the instance needs; the host may ignore it
    int loaded_cookie = 0;
    int loading_cookie = 0;
};

}  // namespace barwise
