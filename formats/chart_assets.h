#pragma once

#include <string_view>

namespace barwise {

// The chart page's parts, built into the command from cli/chart/ and from the
// browser library that scripts/setup installs (cmake/embed_chart.cmake).
// kChartLibrary and kChartLicense are empty when the build did not find it.
extern const std::string_view kChartPage;     // the HTML template with its @NAME@ places
extern const std::string_view kChartScript;   // the page's own script
extern const std::string_view kChartLibrary;  // the charting library, one script
extern const std::string_view kChartLicense;  // the library's licence text

}  // namespace barwise
