#pragma once

#include <iosfwd>
#include <vector>

#include "formats/rows.h"
#include "formats/text.h"
#include "framework/price_source.h"
#include "host/engine.h"

namespace barwise {

// "period,date," then one column per output series by identifier, values in
// shortest round-trip form, empty where there is none; with colors, an
// "ID.color" column after each series that has per-period colours.
// The rows are formatted on up to `threads` threads, and written in order.
void write_csv(std::ostream& out, const HostedInstance& instance, const PriceData& data, bool colors,
               const Concealer& conceal, unsigned threads = 1);
// Several instances over the same data side by side, each column named
// "ID:SERIES" after its indicator (one instance: as above).
void write_csv(std::ostream& out, const std::vector<const HostedInstance*>& instances, const PriceData& data,
               bool colors, const Concealer& conceal, unsigned threads = 1);

// The CSV output one piece at a time: its header row, and the row of one
// period; with a label, its column comes first.
void write_csv_header(std::ostream& out, const HostedInstance& instance, bool colors, const Concealer& conceal,
                      const RowLabel* label = nullptr);
void write_csv_row(std::ostream& out, const HostedInstance& instance, const PriceData& data, int period, bool colors,
                   const Concealer& conceal);
// The rows of these periods, in the order given.
void write_csv_rows(std::ostream& out, const HostedInstance& instance, const PriceData& data,
                    const std::vector<int>& periods, bool colors, const Concealer& conceal,
                    const RowLabel* label = nullptr);

}  // namespace barwise
