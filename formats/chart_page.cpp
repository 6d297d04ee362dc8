/*
 * Renders an instance and its prices as one HTML page by filling a template. The JSON is built
 * whole in memory, escaped for its script element, then streamed out among the embedded parts.
 * chart_available is for the caller to ask first, as write_chart does not check it.
 */
#include "formats/chart_page.h"

#include <map>
#include <ostream>
#include <sstream>
#include <string>

#include "formats/chart_assets.h"

namespace barwise {

namespace {

std::string html_text(std::string_view raw) {
    std::string out;
    for (char ch : raw) {
        // One pass over the input, so the ampersand of an entity just written is not escaped
        // again.
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += ch;
        }
    }
    return out;
}

// The template with each @NAME@ replaced by its part; the parts themselves are not scanned.
void fill(std::ostream& out, std::string_view page, const std::map<std::string_view, std::string_view>& parts) {
    std::size_t at = 0;
    while (at < page.size()) {
        const std::size_t open = page.find('@', at);
        const std::size_t close = open == std::string_view::npos ? open : page.find('@', open + 1);
        // Fewer than two @ signs remain, so the rest goes out as it stands.
        if (close == std::string_view::npos) break;
        auto part = parts.find(page.substr(open + 1, close - open - 1));
        if (part == parts.end()) {
            out << page.substr(at, close - at);
            // The closing @ may open a real place: in "a@b @TITLE@" the name "b " is unknown, and
            // the scan resumes at the second @.
            at = close;
            continue;
        }
        out << page.substr(at, open - at) << part->second;
        at = close + 1;
    }
    out << page.substr(at);
}

}  // namespace

std::string script_safe(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (char ch : json) {
        if (ch == '<') out += "\\u003c";
        else out += ch;
    }
    return out;
}

bool chart_available() { return !kChartLibrary.empty(); }

void write_chart(std::ostream& out, const HostedInstance& instance, const PriceData& data, bool complete,
                 const Concealer& conceal) {
    std::ostringstream json;
    write_json(json, instance, data, complete, conceal);
    // The map given to fill holds only views, so document and title must stay alive until it
    // returns.
    const std::string document = script_safe(json.str());
    // Concealed first, then escaped, so the concealer sees the raw name.
    const std::string title = html_text(conceal(instance.name().empty() ? instance.declaration().identifier()
                                                                        : instance.name()));
    fill(out, kChartPage,
         {{"TITLE", title},
          {"LICENSE", kChartLicense},
          {"LIBRARY", kChartLibrary},
          {"DATA", document},
          {"SCRIPT", kChartScript}});
}

}  // namespace barwise
