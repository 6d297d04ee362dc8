#pragma once

#include <iosfwd>
#include <vector>

#include "formats/rows.h"
#include "formats/text.h"
#include "framework/price_source.h"
#include "host/engine.h"

namespace barwise {

// "line", "histogram", "dot".
const char* draw_kind_name(DrawKind kind);

// Everything: the instance, its source and parameters, each series with its
// fields, levels, values and colours, the groups, the status text. complete is
// false when background data did not arrive in time.
void write_json(std::ostream& out, const HostedInstance& instance, const PriceData& data, bool complete,
                const Concealer& conceal);

// One period of what write_json writes, as one line: {"period", "date",
// "prices" (null past the newest bar),
// "series" (each with "id", "value" and "color"), "markers" (one per marker
// output, null where it has none) and "channels" ("top", "bottom", "color")}.
void write_json_row(std::ostream& out, const HostedInstance& instance, const PriceData& data, int period,
                    const Concealer& conceal);
// The rows of these periods, one a line, in the order given; with a label,
// each row's object begins with it ({"instrument":"EUR/USD","period":...}).
void write_json_rows(std::ostream& out, const HostedInstance& instance, const PriceData& data,
                     const std::vector<int>& periods, const Concealer& conceal, const RowLabel* label = nullptr);

// One chart line and one chart label as the document's "chart_lines" and "chart_labels" hold them.
void write_json_chart_line(std::ostream& out, int number, const ChartLine& line, const Concealer& conceal);
void write_json_chart_label(std::ostream& out, int number, const ChartLabel& label, const Concealer& conceal);

// The same document without the dates, the prices and the per-period values and
// colours of the output series: the chart objects, for a program that reads the values itself.
void write_json_objects(std::ostream& out, const HostedInstance& instance, const PriceData& data, bool complete,
                        const Concealer& conceal);

// What one indicator of a run computed, and whether its background data arrived in time.
struct Computed {
    const HostedInstance* instance = nullptr;
    bool complete = true;
};
// Several: an array of the documents above, in the order given (one: the document itself).
void write_json(std::ostream& out, const std::vector<Computed>& runs, const PriceData& data,
                const Concealer& conceal);

}  // namespace barwise
