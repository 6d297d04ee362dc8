#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "formats/csv_writer.h"
#include "formats/json_writer.h"

namespace barwise {

// JSON inside a script element: a "<" only ever stands inside a JSON string,
// where \u003c reads back as the same text and no "</script>" can end the element.
std::string script_safe(std::string_view json);

// Whether this build holds the charting library the page needs.
bool chart_available();

// One self-contained HTML page that draws the instance over its prices: the
// document write_json gives, the charting library and the page's script, all
// inline, so that it opens offline.
void write_chart(std::ostream& out, const HostedInstance& instance, const PriceData& data, bool complete,
                 const Concealer& conceal);

}  // namespace barwise
