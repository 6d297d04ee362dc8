#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/price_source.h"
#include "host/engine.h"

namespace barwise::cli {

// Hides secrets (the session identifier) in every text the command shows.
class Concealer {
public:
    void add(std::string secret) {
        if (!secret.empty()) secrets_.push_back(std::move(secret));
    }
    std::string operator()(std::string_view text) const;

private:
    std::vector<std::string> secrets_;
};

// The text on one line, for an error message: control characters written as
// escapes (\n, \x01), so that a name holding a line end cannot split it.
std::string one_line(std::string_view text);

// The text as valid UTF-8: each byte that does not belong to a well-formed
// sequence becomes U+FFFD.
std::string valid_utf8(std::string_view text);

// "YYYY-MM-DD HH:MM:SS", with ".fff" (trailing zeros dropped) when the date
// has a fraction of a second; the second is never rounded up.
std::string date_text(double ole);

// The text as a JSON string: quoted, as valid UTF-8, with escapes for quotes,
// backslashes and control characters.
std::string json_text(std::string_view text);

// "line", "histogram", "dot".
const char* draw_kind_name(DrawKind kind);

// Rows: every period of the data and every period an extent adds past the newest.
int row_count(const HostedInstance& instance, const PriceData& data);

// The date of a period; past the newest period, the following candles of the
// bar size (trading days only below a week); none for ticks.
std::optional<double> period_date(const PriceData& data, int period);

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

// The CSV output one piece at a time: its header row, and the row of one period.
void write_csv_header(std::ostream& out, const HostedInstance& instance, bool colors, const Concealer& conceal);
void write_csv_row(std::ostream& out, const HostedInstance& instance, const PriceData& data, int period, bool colors,
                   const Concealer& conceal);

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

}  // namespace barwise::cli
