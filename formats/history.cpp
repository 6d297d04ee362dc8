/*
 * Loads a bar file that goes with a chart and refuses it when its bars or prices do not fit. The
 * chart's instrument, precision and pip size go into the CSV reader; kind and bar size are tested
 * first, since the price test needs the highs and lows of candles of a known length. Each chart
 * close is then looked up in the candle covering its time. Without overlap, a history ending
 * before the chart is judged by its last close.
 */
#include "formats/history.h"

#include <algorithm>
#include <cmath>

#include "formats/csv_reader.h"
#include "framework/dates.h"
#include "framework/format.h"

namespace barwise {

namespace {

// The history bar whose candle holds the date, or -1.
int covering_bar(const PriceData& history, double date, int day_offset, int week_offset) {
    const auto& dates = history.dates();
    // Needs ascending dates: the candidate is the last bar starting at or before the date. With
    // bars at 10:00 and 11:00, 10:59 gives bar 0 and 11:00 gives bar 1.
    auto it = std::upper_bound(dates.begin(), dates.end(), date);
    if (it == dates.begin()) return -1;
    const int i = static_cast<int>(it - dates.begin()) - 1;
    double end = candle_bounds(history.info().bar_size, dates[static_cast<std::size_t>(i)], day_offset, week_offset).end;
    // A candle also ends where the next one starts; a date after the end, as in a gap, has no bar.
    if (i + 1 < history.size()) end = std::min(end, dates[static_cast<std::size_t>(i) + 1]);
    return ole_to_seconds(date) < ole_to_seconds(end) ? i : -1;
}

}  // namespace

std::shared_ptr<PriceData> load_history(const std::string& path, const PriceData& chart, const std::string& bar_size,
                                        int day_offset, int week_offset) {
    // The file stands for the chart's instrument and side; its prices must bear that out.
    SourceOptions options;
    // The bar size stays unset, so the one tested below comes from the file's own dates.
    options.instrument = chart.info().instrument;
    options.precision = chart.info().precision;
    options.pip_size = chart.info().pip_size;
    auto history = load_csv(path, options);
    history->info().bid = chart.info().bid;
    const std::string& found = history->info().bar_size;
    if (history->kind() != SourceKind::Bar)
        throw InputError(path + ": a reference history needs bars (open, high, low, close), not ticks");
    if (found != bar_size)
        throw InputError(path + ": its bars are " + found + " (the most common step between its dates), not the " +
                         bar_size + " bars the indicator asks for");

    const double tolerance = 10 * chart.info().pip_size;
    int covered = 0, outside = 0;
    double first = 0, last = 0;
    for (int p = 0; p < chart.size(); ++p) {
        const int i = covering_bar(*history, chart.date(p), day_offset, week_offset);
        if (i < 0 || !chart.close().has_value(p)) continue;
        ++covered;
        const double close = chart.close()[p];
        if (close < history->low()[i] - tolerance || close > history->high()[i] + tolerance) {
            if (outside++ == 0) first = chart.date(p);
            last = chart.date(p);
        }
    }
    const std::string instrument = chart.info().instrument;
    // Up to a tenth may lie outside: of 100 covered bars, 10 pass and 11 are refused. With none
    // covered, 0 > 0 is false.
    if (outside * 10 > covered)
        throw InputError(path + ": these are not " + instrument + " prices: " + std::to_string(outside) + " of the " +
                         std::to_string(covered) + " chart bars it covers (from " + format_date(first) + " to " +
                         format_date(last) + ") lie outside the range of its bars");
    if (covered == 0 && chart.size() > 0 && history->date(history->size() - 1) < chart.date(0)) {
        const double before = history->close()[history->size() - 1];
        const double open = chart.kind() == SourceKind::Bar ? chart.open()[0] : chart.close()[0];
        // A last close of 1.20 admits a first open from 1.08 to 1.32.
        if (std::fabs(open - before) > 0.1 * std::fabs(before))
            throw InputError(path + ": these are not " + instrument + " prices: its last close " +
                             format_round_trip(before) + " lies far from the chart's first open " +
                             format_round_trip(open));
    }
    return history;
}

}  // namespace barwise
