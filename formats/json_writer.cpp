/*
 * Turns computed indicator results into JSON by appending text in document order, without building
 * a tree first. One writer class holds the output buffer and the concealer, and the free functions
 * at the end each create one and choose a shape: a whole document, single periods, one chart
 * object, or several runs in an array. Names and free texts are concealed and then escaped,
 * missing numbers become null, and long arrays are streamed entry by entry. Commas and brackets
 * are placed by hand, so the order of the calls decides whether the result is well formed.
 */
#include "formats/json_writer.h"

#include <ostream>
#include <string>

#include "formats/out_buffer.h"
#include "formats/rows.h"
#include "framework/format.h"

namespace barwise {

using detail::Out;

namespace {

// A missing value must be caught here, since JSON has no number that could stand for it.
std::string number(double v) { return is_value(v) ? format_round_trip(v) : "null"; }

const char* line_style_name(LineStyle style) {
    switch (style) {
        case LineStyle::Solid: return "solid";
        case LineStyle::Dash: return "dash";
        case LineStyle::Dot: return "dot";
        case LineStyle::DashDot: return "dash_dot";
        case LineStyle::DashDotDot: return "dash_dot_dot";
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler can warn when a new style lacks a case.
    return "solid";
}

// "[v0,v1,...]" over the rows, null where the series has no value or before `from`.
struct ValuesArray {
    // Held by reference and read while it is streamed, so the series must outlive the expression
    // that prints it.
    const Series& s;
    int rows, from = 0;
};
ValuesArray values_array(const Series& s, int rows, int from = 0) { return {s, rows, from}; }
Out& operator<<(Out& out, const ValuesArray& a) {
    out << '[';
    for (int p = 0; p < a.rows; ++p) {
        if (p) out << ',';
        // The period is tested first, so values a series keeps before `from` do not show. With
        // `from` 2 and four rows holding values, the text is [null,null,v2,v3]: index p stays
        // period p.
        if (p >= a.from && is_value(a.s[p])) out.number(a.s[p]);
        else out << "null";
    }
    return out << ']';
}

// Per-period colours where the series has a value (from `from` on); null for a
// series without colours of its own.
struct ColorsArray {
    const Series& s;
    int rows, from = 0;
};
ColorsArray colors_array(const Series& s, int rows, int from = 0) { return {s, rows, from}; }
Out& operator<<(Out& out, const ColorsArray& a) {
    // A single null in place of the array tells a series without period colours from one whose
    // periods have no value.
    if (!a.s.has_period_colors()) return out << "null";
    out << '[';
    for (int p = 0; p < a.rows; ++p) {
        if (p) out << ',';
        // A colour needs a value at the same period, so the nulls here line up with those of the
        // values array written with the same `from`.
        if (p >= a.from && a.s.has_value(p)) out << '"' << to_hex(a.s.color_at(p)) << '"';
        else out << "null";
    }
    return out << ']';
}

const char* alignment_name(HorizontalAlignment a) {
    switch (a) {
        case HorizontalAlignment::Left: return "left";
        case HorizontalAlignment::Center: return "center";
        case HorizontalAlignment::Right: return "right";
    }
    return "center";
}

const char* alignment_name(VerticalAlignment a) {
    switch (a) {
        case VerticalAlignment::Top: return "top";
        case VerticalAlignment::Center: return "center";
        case VerticalAlignment::Bottom: return "bottom";
    }
    return "center";
}

}  // namespace

// Outside the unnamed namespace, so other source files can link to it, unlike the name functions
// above.
const char* draw_kind_name(DrawKind kind) {
    switch (kind) {
        case DrawKind::Line: return "line";
        case DrawKind::Histogram: return "histogram";
        case DrawKind::Dot: return "dot";
    }
    return "line";
}

namespace {

// The methods that return a string build small fragments, and the void ones stream straight into
// the buffer. Nothing checks that braces and commas balance, so a field that is moved or added
// must keep its leading comma in step with its neighbours. The concealer is held by reference and
// must outlive the writer.
class JsonWriter {
public:
    // With series_values off, the dates, the prices and each series' values and colours are left
    // out; levels, bookmarks, breaks, markers, channel bounds and chart objects are still written.
    JsonWriter(std::ostream& out, const Concealer& conceal, bool series_values = true)
        : out_(out), conceal_(conceal), series_values_(series_values) {}
    // Neither conceals nor escapes, so it suits fixed punctuation and not text that comes from the
    // data.
    void raw(std::string_view text) { out_ << text; }

    // A JSON string of the text, secrets hidden.
    std::string text(std::string_view raw) const { return json_text(conceal_(raw)); }

    // Tries the alternatives in turn with double last: std::get throws std::bad_variant_access if
    // ParamValue gains a type without a branch here. Booleans and numbers come out bare, strings
    // and colours quoted.
    std::string value(const ParamValue& v) const {
        if (const auto* s = std::get_if<std::string>(&v)) return text(*s);
        if (const auto* c = std::get_if<Color>(&v)) return text(to_hex(*c));
        if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
        if (const auto* i = std::get_if<int>(&v)) return std::to_string(*i);
        return number(std::get<double>(v));
    }

    // An unstyled level has no style keys at all, as in {"value":70,"styled":false}, so a consumer
    // has to look at "styled" before it reads the line style, width or colour.
    std::string levels(const OutputSeries& s) const {
        std::string out = "[";
        for (std::size_t i = 0; i < s.levels().size(); ++i) {
            const Level& l = s.levels()[i];
            out += i ? "," : "";
            out += "{\"value\":" + number(l.value) + ",\"styled\":" + (l.styled ? "true" : "false");
            if (l.styled)
                out += ",\"line_style\":" + text(line_style_name(l.style)) + ",\"width\":" + std::to_string(l.width) +
                       ",\"color\":" + text(to_hex(l.color));
            out += "}";
        }
        return out + "]";
    }

    // A negative precision is written as null. Levels, bookmarks and breaks come back as finished
    // JSON text and must not go through text() again, which would quote them.
    void series(const OutputSeries& s, int rows) {
        out_ << "{\"id\":" << text(s.identifier()) << ",\"draw_kind\":" << text(draw_kind_name(s.draw_kind()))
             << ",\"full_name\":" << text(s.full_name()) << ",\"label\":" << text(s.label())
             << ",\"color\":" << text(to_hex(s.color())) << ",\"width\":" << s.width()
             << ",\"line_style\":" << text(line_style_name(s.line_style()))
             << ",\"precision\":" << (s.precision() < 0 ? std::string("null") : std::to_string(s.precision()))
             << ",\"first_period\":" << s.first_period() << ",\"extent\":" << s.extent()
             << ",\"levels\":" << levels(s);
        // When values are off the two keys are absent rather than null. When they are on, both
        // arrays start showing at the series' first period.
        if (series_values_)
            out_ << ",\"values\":" << values_array(s, rows, s.first_period())
                 << ",\"colors\":" << colors_array(s, rows, s.first_period());
        out_ << ",\"bookmarks\":" << bookmarks(s) << ",\"breaks\":" << breaks_array(s) << "}";
    }

    // Bookmark k at index k - 1, null where it was never set.
    static std::string bookmarks(const OutputSeries& s) {
        // Stored periods -1 and 12 give [null,12]; the null keeps the second bookmark at index 1.
        std::string out = "[";
        for (std::size_t i = 0; i < s.bookmarks().size(); ++i) {
            const int period = s.bookmarks()[i];
            if (i) out += ',';
            out += period < 0 ? std::string("null") : std::to_string(period);
        }
        return out + "]";
    }

    // The periods where the line is not joined to the one before.
    static std::string breaks_array(const OutputSeries& s) {
        std::string out = "[";
        for (int p : s.break_periods()) {
            // The text is longer than its opening bracket once an entry has been added, so its
            // length tells whether a comma is due.
            if (out.size() > 1) out += ',';
            out += std::to_string(p);
        }
        return out + "]";
    }

    void markers(const TextMarkerOutput& m) {
        const MarkerStyle& look = m.style();
        out_ << "{\"name\":" << text(look.name) << ",\"label\":" << text(look.label) << ",\"font\":" << text(look.font)
             << ",\"size\":" << look.size << ",\"horizontal_alignment\":" << text(alignment_name(look.horizontal))
             << ",\"vertical_alignment\":" << text(alignment_name(look.vertical))
             << ",\"color\":" << text(to_hex(look.color)) << ",\"first_period\":" << m.first_period()
             << ",\"markers\":[";
        // Periods without a marker are skipped, so the comma depends on whether an entry was
        // written and not on p: markers at periods 3 and 9 alone give two entries with one comma
        // between them.
        bool first = true;
        for (int p = 0; p < m.size(); ++p) {
            const Marker* marker = m.at(p);
            if (!marker) continue;
            out_ << (first ? "" : ",") << "{\"period\":" << p << ",\"price\":" << number(marker->price)
                 << ",\"text\":" << text(marker->text)
                 << ",\"hint\":" << (marker->hint.empty() ? std::string("null") : text(marker->hint)) << "}";
            first = false;
        }
        out_ << "]}";
    }

    // Writes the bare object with no comma or line break after it, because it serves both as an
    // array entry in chart_objects and as the whole output of write_json_chart_line.
    void chart_line(int id, const ChartLine& l) {
        out_ << "{\"number\":" << id << ",\"start_date\":" << text(format_date(l.start_date))
             << ",\"start_price\":" << number(l.start_price) << ",\"end_date\":" << text(format_date(l.end_date))
             << ",\"end_price\":" << number(l.end_price) << ",\"color\":" << text(to_hex(l.color))
             << ",\"line_style\":" << text(line_style_name(l.style)) << ",\"width\":" << l.width
             << ",\"text\":" << text(l.text) << "}";
    }

    void chart_label(int id, const ChartLabel& l) {
        out_ << "{\"number\":" << id << ",\"date\":" << text(format_date(l.date))
             << ",\"price\":" << number(l.price) << ",\"text\":" << text(l.text)
             << ",\"color\":" << text(to_hex(l.color)) << "}";
    }

    // Begins with a comma, so it has to follow a field of an object that is still open; instance
    // calls it just before the closing brace. The key of each entry becomes its "number".
    void chart_objects(const HostedInstance& in) {
        out_ << ",\"chart_lines\":[";
        bool first = true;
        for (const auto& [id, l] : in.chart_lines()) {
            out_ << (first ? "" : ",");
            chart_line(id, l);
            first = false;
        }
        out_ << "],\"chart_labels\":[";
        first = true;
        for (const auto& [id, l] : in.chart_labels()) {
            out_ << (first ? "" : ",");
            chart_label(id, l);
            first = false;
        }
        out_ << "]";
    }

    void instance(const HostedInstance& in, const PriceData& data, bool complete) {
        // The row count can exceed the size of the data. With 100 bars and 105 rows, the dates and
        // series values have 105 entries and the price arrays 100, and an index means the same
        // period in all of them.
        const int rows = row_count(in, data);
        const SourceInfo& info = data.info();
        out_ << "{\"indicator\":" << text(in.declaration().identifier()) << ",\"name\":" << text(in.name())
             << ",\"placement\":"
             << text(in.declaration().placement() == Placement::OverPrices ? "over_prices" : "own_pane")
             << ",\"replaces_source\":" << (in.declaration().replaces_source() ? "true" : "false")
             << ",\"status\":" << text(in.status()) << ",\"complete\":" << (complete ? "true" : "false")
             << ",\"stop_message\":" << (in.stopped() ? text(in.stop_message()) : std::string("null"));

        out_ << ",\"source\":{\"kind\":" << text(data.kind() == SourceKind::Bar ? "bar" : "tick")
             << ",\"name\":" << text(info.name) << ",\"instrument\":" << text(info.instrument)
             << ",\"bar_size\":" << text(info.bar_size) << ",\"pip_size\":" << number(info.pip_size)
             << ",\"precision\":" << info.precision << ",\"size\":" << data.size() << "}";

        out_ << ",\"parameters\":{";
        const ParameterSet& parameters = in.parameters();
        // Identifier and value come from two lists read at the same index, so the declaration and
        // the parameter set must keep the same order.
        for (std::size_t i = 0; i < parameters.size(); ++i)
            out_ << (i ? "," : "") << text(parameters.declaration().parameters()[i].identifier) << ":"
                 << value(parameters.at(i));
        out_ << "}";

        out_ << ",\"periods\":" << rows;
        if (series_values_) {
            out_ << ",\"dates\":[";
            for (int p = 0; p < rows; ++p) {
                // Past the last bar the date is worked out by period_date, and null is written
                // where it gives none, which keeps the array at one entry per row.
                auto date = p < data.size() ? std::optional<double>(data.date(p)) : period_date(data, p);
                out_ << (p ? "," : "");
                // The comma operator fixes the order: the opening quote, then the date written
                // straight into the buffer, then the closing quote.
                if (date) out_ << '"', out_.date(*date) << '"';
                else out_ << "null";
            }
            out_ << "]";

            // The prices the indicator read, one per period of the data.
            out_ << ",\"prices\":{";
            // Each key in this branch brings its own trailing comma, so "close" must stay last and
            // unconditional. Ticks write "close" alone, and bars without volume have no "volume"
            // key.
            if (data.kind() == SourceKind::Bar) {
                out_ << "\"open\":" << values_array(data.open(), data.size())
                     << ",\"high\":" << values_array(data.high(), data.size())
                     << ",\"low\":" << values_array(data.low(), data.size()) << ",";
                if (data.has_volume()) out_ << "\"volume\":" << values_array(data.volume(), data.size()) << ",";
            }
            out_ << "\"close\":" << values_array(data.close(), data.size()) << "}";
        }

        out_ << ",\"series\":[";
        for (std::size_t i = 0; i < in.outputs().size(); ++i) {
            out_ << (i ? "," : "");
            series(*in.outputs()[i], rows);
        }
        out_ << "]";

        out_ << ",\"marker_outputs\":[";
        for (std::size_t i = 0; i < in.marker_outputs().size(); ++i) {
            out_ << (i ? "," : "");
            markers(*in.marker_outputs()[i]);
        }
        out_ << "]";

        out_ << ",\"candle_groups\":[";
        for (std::size_t i = 0; i < in.candle_groups().size(); ++i) {
            const CandleGroup& g = in.candle_groups()[i];
            // The four series are named by identifier instead of having their values repeated
            // here.
            out_ << (i ? "," : "") << "{\"name\":" << text(g.name) << ",\"label\":" << text(g.label)
                 << ",\"open\":" << text(g.open->identifier()) << ",\"high\":" << text(g.high->identifier())
                 << ",\"low\":" << text(g.low->identifier()) << ",\"close\":" << text(g.close->identifier()) << "}";
        }
        out_ << "]";

        out_ << ",\"channel_groups\":[";
        for (std::size_t i = 0; i < in.channel_groups().size(); ++i) {
            const ChannelGroup& g = in.channel_groups()[i];
            // Unlike a candle group, a channel carries its values itself. They run from period 0
            // without a first-period cut, and are written even when series values are off. The
            // colours are those of the top series alone.
            out_ << (i ? "," : "") << "{\"name\":" << text(g.name) << ",\"label\":" << text(g.label)
                 << ",\"fill\":" << text(to_hex(g.fill)) << ",\"opacity_percent\":" << g.opacity_percent
                 << ",\"top\":" << values_array(*g.top, rows) << ",\"bottom\":" << values_array(*g.bottom, rows)
                 << ",\"colors\":" << colors_array(*g.top, rows) << "}";
        }
        out_ << "]";

        chart_objects(in);
        out_ << "}\n";
    }

    // One period of the document: its date, prices, every series' value and
    // colour, every marker output's marker and every channel's bounds.
    void row(const HostedInstance& in, const PriceData& data, int p, const RowLabel* label = nullptr) {
        // The date may be missing, and is then null. Unlike the dates array in instance, this asks
        // period_date for periods inside the data too.
        auto date = period_date(data, p);
        out_ << "{";
        if (label) out_ << text(label->column) << ":" << text(label->value) << ",";
        out_ << "\"period\":" << p << ",\"date\":" << (date ? text(date_text(*date)) : "null") << ",\"prices\":";
        // There is no bar to index past the data, so "prices" is null as a whole; the series below
        // may still have values there.
        if (p >= data.size()) {
            out_ << "null";
        } else {
            out_ << "{";
            if (data.kind() == SourceKind::Bar) {
                out_ << "\"open\":" << number(data.open()[p]) << ",\"high\":" << number(data.high()[p])
                     << ",\"low\":" << number(data.low()[p]) << ",";
                if (data.has_volume()) out_ << "\"volume\":" << number(data.volume()[p]) << ",";
            }
            out_ << "\"close\":" << number(data.close()[p]) << "}";
        }
        // The tests run in this order so that color_at is asked only for a shown period that has a
        // value, in a series with colours of its own. Channels pass 0 as `from`, which matches
        // their uncut arrays in instance.
        auto color_at = [&](const Series& s, int from) {
            return s.has_period_colors() && p >= from && s.has_value(p) ? text(to_hex(s.color_at(p)))
                                                                        : std::string("null");
        };
        out_ << ",\"series\":[";
        for (std::size_t i = 0; i < in.outputs().size(); ++i) {
            const OutputSeries& s = *in.outputs()[i];
            // With a first period of 14, the row of period 13 has a null value and colour, and the
            // row of period 14 is the first that can show them.
            out_ << (i ? "," : "") << "{\"id\":" << text(s.identifier())
                 << ",\"value\":" << (p >= s.first_period() ? number(s[p]) : "null")
                 << ",\"color\":" << color_at(s, s.first_period()) << "}";
        }
        out_ << "],\"markers\":[";
        for (std::size_t i = 0; i < in.marker_outputs().size(); ++i) {
            const Marker* marker = in.marker_outputs()[i]->at(p);
            out_ << (i ? "," : "");
            // The separating comma is already out at this point. The null holds the place, so
            // entry i belongs to marker output i in every row.
            if (!marker) {
                out_ << "null";
                continue;
            }
            out_ << "{\"price\":" << number(marker->price) << ",\"text\":" << text(marker->text)
                 << ",\"hint\":" << (marker->hint.empty() ? std::string("null") : text(marker->hint)) << "}";
        }
        out_ << "],\"channels\":[";
        for (std::size_t i = 0; i < in.channel_groups().size(); ++i) {
            const ChannelGroup& g = in.channel_groups()[i];
            out_ << (i ? "," : "") << "{\"top\":" << number((*g.top)[p]) << ",\"bottom\":" << number((*g.bottom)[p])
                 << ",\"color\":" << color_at(*g.top, 0) << "}";
        }
        // The line break ends the object, so successive rows form one JSON object per line and not
        // an array.
        out_ << "]}\n";
    }

private:
    Out out_;
    const Concealer& conceal_;
    bool series_values_;
};

}  // namespace

void write_json(std::ostream& out, const HostedInstance& instance, const PriceData& data, bool complete,
                const Concealer& conceal) {
    // The temporary writer lives until the end of this statement, which covers the whole document.
    JsonWriter(out, conceal).instance(instance, data, complete);
}

void write_json_row(std::ostream& out, const HostedInstance& instance, const PriceData& data, int period,
                    const Concealer& conceal) {
    JsonWriter(out, conceal).row(instance, data, period);
}

void write_json_rows(std::ostream& out, const HostedInstance& instance, const PriceData& data,
                     const std::vector<int>& periods, const Concealer& conceal, const RowLabel* label) {
    JsonWriter writer(out, conceal);
    // One writer serves all the rows, in the order given and with repeated periods repeated. An
    // empty list writes no row.
    for (int p : periods) writer.row(instance, data, p, label);
}

void write_json_chart_line(std::ostream& out, int number, const ChartLine& line, const Concealer& conceal) {
    JsonWriter(out, conceal).chart_line(number, line);
}

void write_json_chart_label(std::ostream& out, int number, const ChartLabel& label, const Concealer& conceal) {
    JsonWriter(out, conceal).chart_label(number, label);
}

void write_json_objects(std::ostream& out, const HostedInstance& instance, const PriceData& data, bool complete,
                        const Concealer& conceal) {
    // The false turns series values off while the structure stays that of the full document,
    // including "periods" and the source description.
    JsonWriter(out, conceal, false).instance(instance, data, complete);
}

void write_json(std::ostream& out, const std::vector<Computed>& runs, const PriceData& data,
                const Concealer& conceal) {
    // A single run gives a bare object, not an array of one, so a consumer has to accept both
    // shapes. No runs at all give an empty array.
    if (runs.size() == 1) return write_json(out, *runs.front().instance, data, runs.front().complete, conceal);
    JsonWriter writer(out, conceal);
    writer.raw("[");
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i) writer.raw(",");
        // Each instance ends in a line break, so the comma before the next one opens a new line;
        // JSON allows such white space between entries.
        writer.instance(*runs[i].instance, data, runs[i].complete);
    }
    writer.raw("]\n");
}

}  // namespace barwise
