#pragma once

#include <iosfwd>

#include "cli/output.h"

namespace barwise::cli {

// Whether this build holds the charting library the page needs.
bool chart_available();

// One self-contained HTML page that draws the instance over its prices: the
// document write_json gives, the charting library and the page's script, all
// inline, so that it opens offline.
void write_chart(std::ostream& out, const HostedInstance& instance, const PriceData& data, bool complete,
                 const Concealer& conceal);

}  // namespace barwise::cli
