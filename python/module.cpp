// The compiled half of the barwise Python package: the engine over numpy
// arrays. The Python half (barwise/__init__.py) turns pandas objects into
// arrays and the results back into DataFrames; no loop over bars runs in Python.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "formats/chart_page.h"
#include "formats/csv_reader.h"
#include "formats/json_writer.h"
#include "formats/params.h"
#include "formats/rows.h"
#include "formats/session.h"
#include "framework/conventions.h"
#include "framework/dates.h"
#include "host/background_wait.h"
#include "host/engine.h"
#include "host/sample.h"
#include "market_summary/loader.h"

namespace py = pybind11;

namespace barwise::python {
namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Nanoseconds = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kUnixEpochSeconds = 25569LL * 86400;  // 1970-01-01 in seconds since 1899-12-30
constexpr std::int64_t kNoDate = INT64_MIN;                   // numpy's NaT

// Nanoseconds since 1970 (numpy's datetime64[ns], wall-clock time) as an OLE
// date, the way the command reads a date: whole seconds, then milliseconds.
double ole_date(std::int64_t ns) {
    std::int64_t seconds = ns / kNsPerSecond, rest = ns % kNsPerSecond;
    if (rest < 0) --seconds, rest += kNsPerSecond;
    return seconds_to_ole(seconds + kUnixEpochSeconds, static_cast<int>(rest / 1'000'000));
}

// An OLE date as nanoseconds since 1970, to the millisecond the engine keeps.
std::int64_t ns_of(double ole) { return std::llround((ole - 25569.0) * 86'400'000.0) * 1'000'000; }

// Raised as barwise.IndicatorError: the indicator stopped, with its message.
class IndicatorStop : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A user's mistake in what was asked: raised as ValueError.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A setting within its bounds, as the command's options take it.
template <class T>
void check_range(const char* what, T value, T low, T high) {
    if (!(value >= low && value <= high)) {
        std::ostringstream text;
        text << what << " must be from " << low << " to " << high << ", not " << value;
        throw BadRequest(text.str());
    }
}

// What the user says about the source (every field optional).
struct SourceSettings {
    std::optional<std::string> name, instrument, bar_size;
    std::optional<double> pip_size;
    std::optional<int> precision;
    bool skip_gaps = false;
};

// The host settings and how to wait for server data.
struct HostSettings {
    std::optional<std::string> zone;
    // Any text can be stored here; it is checked by component_named() when a Session is built, not
    // when Python sets the field.
    std::string price = "close";
    std::map<std::string, std::string> properties;
    // Sets the same trading property as a kSessionProperty entry in properties, and is applied
    // after those entries. By either route the value is also handed to the concealer.
    std::optional<std::string> session_id;
    double timeout = 30;
    int day_offset = 0, week_offset = 0;
};

PriceComponent component_named(const std::string& name) {
    const auto& names = price_components();
    auto it = names.find(name);
    if (it == names.end())
        throw BadRequest("price \"" + name + "\" is not one of open, high, low, close, median, typical, volume");
    return it->second;
}

// The most decimals the first prices need, as a quote's precision (at most 8).
int infer_precision(const Series& close, int n) {
    int decimals = 0;
    for (int i = 0; i < std::min(n, 1000); ++i) {
        double scaled = close[i] * std::pow(10.0, decimals);
        while (decimals < 8 && std::abs(scaled - std::round(scaled)) > 1e-6 * std::max(1.0, std::abs(scaled)))
            scaled = close[i] * std::pow(10.0, ++decimals);
    }
    return decimals;
}

const double* column(const std::optional<Array>& a, py::ssize_t n, const char* what) {
    if (!a) return nullptr;
    if (a->ndim() != 1 || a->shape(0) != n) throw BadRequest(std::string("column ") + what + " must have one value per date");
    return a->data();
}

// Turns the null that find() gives for an unknown id into a BadRequest, so callers can use the
// reference without a check of their own.
const Declaration& declaration_of(const Engine& engine, const std::string& id) {
    const Declaration* d = engine.find(id);
    if (!d) throw BadRequest("no indicator \"" + id + "\" (barwise.indicators() lists them all)");
    return *d;
}

// "NAME=VALUE" of each parameter, as the command takes them.
std::vector<std::string> assignments(const std::vector<std::pair<std::string, std::string>>& params) {
    std::vector<std::string> out;
    for (const auto& [name, text] : params) out.push_back(name + "=" + text);
    return out;
}

std::string row_text(py::ssize_t row, double ole) {
    return "row " + std::to_string(row) + " (" + format_date(ole) + ")";
}

// The prices of a frame as the engine reads them, and where each period lies
// among the frame's rows: leading rows without a price are left out (and, when
// asked, rows without one further on), their results empty. Periods appended
// live, and those an extent adds past the newest, follow the frame's rows.
class Prices {
public:
    Prices(const Nanoseconds& dates, const std::optional<Array>& open, const std::optional<Array>& high,
           const std::optional<Array>& low, const Array& close, const std::optional<Array>& volume,
           const SourceSettings& settings)
        : rows_(dates.shape(0)) {
        if (dates.ndim() != 1) throw BadRequest("the dates must be one-dimensional");
        if (settings.precision) check_range("precision", *settings.precision, 0, 15);
        if (settings.pip_size && !(std::isfinite(*settings.pip_size) && *settings.pip_size > 0))
            throw BadRequest("pip_size must be a number above 0, not " + format_real(*settings.pip_size));
        if (settings.bar_size && !is_bar_size_code(*settings.bar_size))
            throw BadRequest("\"" + *settings.bar_size + "\" is not a bar size code");
        const bool bars = open && high && low;
        const double *o = column(open, rows_, "open"), *h = column(high, rows_, "high"), *l = column(low, rows_, "low");
        const double *c = column(close, rows_, "close"), *v = column(volume, rows_, "volume");
        SourceInfo info;
        info.name = settings.name.value_or("X");
        info.instrument = settings.instrument.value_or(info.name);
        data_ = bars ? PriceData::bars(info, v != nullptr) : PriceData::ticks(info);
        {
            py::gil_scoped_release unlocked;
            feed(dates.data(), o, h, l, c, v, settings.skip_gaps);
        }
        if (data_->size() == 0) throw BadRequest(rows_ ? "no row has all its prices" : "no rows");
        SourceInfo& kept = data_->info();
        kept.precision = settings.precision.value_or(infer_precision(data_->close(), data_->size()));
        kept.pip_size = settings.pip_size.value_or(pip_size_for(kept.precision));
        kept.bar_size = settings.bar_size ? *settings.bar_size : infer_bar_size(*data_);
    }

    // The embedded sample, for what an indicator creates over bars.
    explicit Prices(std::shared_ptr<PriceData> data) : data_(std::move(data)), rows_(data_->size()), fed_(rows_) {}

    std::shared_ptr<PriceData> data() const { return data_; }
    PriceData& prices() { return *data_; }
    // The frame's rows, then one for each period past the frame's.
    py::ssize_t rows() const { return rows_; }
    py::ssize_t result_rows(int periods) const { return rows_ + std::max(0, periods - fed_); }
    py::ssize_t row(int period) const {
        if (period >= fed_) return rows_ + (period - fed_);
        return rows_of_.empty() ? period + leading_ : rows_of_[static_cast<std::size_t>(period)];
    }
    // The rows of the frame whose prices the engine read (all of them: nothing left out).
    bool every_row() const { return leading_ == 0 && rows_of_.empty(); }

    // A period appended live; its date recorded as given, for the result's index.
    void append(std::int64_t ns, const Bar& bar) {
        data_->append(bar);
        appended_.push_back(ns);
    }
    const std::vector<std::int64_t>& appended() const { return appended_; }

private:
    void feed(const std::int64_t* ns, const double* o, const double* h, const double* l, const double* c,
              const double* v, bool skip_gaps) {
        data_->reserve(static_cast<int>(rows_));
        double before = 0;
        for (py::ssize_t i = 0; i < rows_; ++i) {
            if (ns[i] == kNoDate) throw BadRequest("row " + std::to_string(i) + ": no date (NaT)");
            const double date = ole_date(ns[i]);
            if (i > 0 && !(date > before))
                throw BadRequest(row_text(i, date) + ": the date is not later than row " + std::to_string(i - 1) +
                                 "'s" + (date == before ? " (the same date twice)" : " (sort the rows by date)"));
            before = date;
            const Bar bar = o ? Bar{date, o[i], h[i], l[i], c[i], v ? v[i] : 0} : Bar{date, c[i], c[i], c[i], c[i], 0};
            const bool missing = std::isnan(bar.close) ||
                                 (o && (std::isnan(bar.open) || std::isnan(bar.high) || std::isnan(bar.low))) ||
                                 (v && std::isnan(bar.volume));
            if (missing && (data_->size() == 0 || skip_gaps)) {
                leave_out();
                continue;
            }
            if (missing)
                throw BadRequest(row_text(i, date) + ": a price is missing (NaN) after the first row with prices;"
                                 " gaps=\"skip\" leaves such rows out");
            if (auto fault = bar_fault(bar, data_->kind(), data_->has_volume())) throw BadRequest(row_text(i, date) + ": " + *fault);
            if (!rows_of_.empty()) rows_of_.push_back(static_cast<int>(i));
            data_->append(bar);
        }
        fed_ = data_->size();
    }

    // The next row has no period: before the first period, or after it (from
    // then on each period's row is kept).
    void leave_out() {
        if (data_->size() == 0) {
            ++leading_;
            return;
        }
        if (rows_of_.empty())
            for (int p = 0; p < data_->size(); ++p) rows_of_.push_back(p + leading_);
    }

    std::shared_ptr<PriceData> data_;
    py::ssize_t rows_ = 0;
    int fed_ = 0;                 // periods that come from the frame's rows
    int leading_ = 0;             // rows left out before the first period
    std::vector<int> rows_of_;    // the row of each fed period, once a row was left out after the first
    std::vector<std::int64_t> appended_;
};

// The value of a marker output, or the name of a chart line, drawn as text:
// glyph markers carry a symbol code rather than a text.
bool carries_text(const TextMarkerOutput& m) { return m.style().font != "Wingdings"; }

// The name a chart line's column takes: its text up to the value in parentheses ("S1(1.0197)": S1).
std::string line_name(int number, const ChartLine& line) {
    std::string name = line.text.substr(0, line.text.find('('));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name.empty() ? "line " + std::to_string(number) : name;
}

// The value of a chart line at period p, over the periods its dates span (its
// start's and those up to its end); none elsewhere.
double line_value(const ChartLine& line, const PriceData& data, int p) {
    const double date = p < data.size() ? data.date(p) : period_date(data, p).value_or(kNoValue);
    const double start = line.start_date, end = line.end_date;
    if (!(date == start) && !(date >= start && date < end)) return kNoValue;
    const double along = end > start ? (date - start) / (end - start) : 0;
    return line.start_price + (line.end_price - line.start_price) * along;
}

// An indicator instance over prices of its own or shared, with the engine that hosts it.
class Session {
public:
    Session(const std::string& id, std::shared_ptr<Prices> prices,
            const std::vector<std::pair<std::string, std::string>>& params, const HostSettings& settings)
        : prices_(std::move(prices)), timeout_(settings.timeout) {
        check_range("trading_day_offset", settings.day_offset, -23, 23);
        check_range("trading_week_offset", settings.week_offset, -6, 6);
        HostServices& services = engine_.services();
        for (const auto& [name, value] : settings.properties) {
            if (name == kSessionProperty) conceal_.add(value);
            services.set_trading_property(name, value);
        }
        if (settings.session_id) {
            conceal_.add(*settings.session_id);
            services.set_trading_property(std::string(kSessionProperty), *settings.session_id);
        }
        if (settings.zone) {
            services.set_price_zone(*settings.zone);
            services.convert_time(45000, TimeZone::PriceData, TimeZone::Utc);  // an unknown zone fails here
        }
        services.set_trading_offsets(settings.day_offset, settings.week_offset);

        ParameterSet parameters(declaration_of(engine_, id));
        set_parameters(parameters, assignments(params));
        CreateOptions create;
        create.component = component_named(settings.price);
        instance_ = &engine_.create(prices_->data(), parameters, create);
        if (instance_->stopped()) raise_stop();
        py::gil_scoped_release unlocked;
        instance_->recalculate();
        wait();
        // What a live call changes is told from here on.
        changed_rows_.take(*instance_, *prices_->data());
    }

    // Appends a period, or changes the newest in place; a stop of the indicator raises.
    void append(std::int64_t ns, double o, double h, double l, double c, double v) {
        check_whole();
        prices_->append(ns, Bar{ole_date(ns), o, h, l, c, v});
        step(instance_->new_period());
    }
    void update_last(std::int64_t ns, double o, double h, double l, double c, double v) {
        check_whole();
        prices_->prices().change_last(Bar{ole_date(ns), o, h, l, c, v});
        step(instance_->last_period_changed());
    }

    std::string name() const { return conceal_(instance_->name()); }
    std::string status() const { return conceal_(instance_->status()); }
    bool complete() const { return complete_ && !problem(); }
    // Why the server data the indicator waited for did not come, as the command's exit status 3 says; None when it came.
    std::optional<std::string> problem() const {
        if (!complete_)
            return "no answer with the data it waits for within " + format_real(timeout_) + " s; the values lack it";
        if (waited_ && !instance_->status().empty()) return conceal_(instance_->status());
        return std::nullopt;
    }
    py::ssize_t rows() const { return prices_->result_rows(row_count(*instance_, *prices_->data())); }

    // The column names: the indicator's identifier and its calculation parameters' values ("BB_20_2").
    std::string prefix() const {
        std::string out = instance_->declaration().identifier();
        const ParameterSet& set = instance_->parameters();
        const auto& declared = set.declaration().parameters();
        for (std::size_t i = 0; i < declared.size(); ++i)
            if (declared[i].group == kCalculationGroup) out += "_" + format_param_value(set.at(i));
        return conceal_(out);
    }

    // The dates of the rows past the frame's: those appended live as given, then
    // those an extent adds (nanoseconds since 1970, wall-clock time).
    Nanoseconds added_dates() const {
        const PriceData& data = *prices_->data();
        const int periods = row_count(*instance_, data);
        Nanoseconds out(prices_->result_rows(periods) - prices_->rows());
        std::int64_t* to = out.mutable_data();
        for (std::int64_t ns : prices_->appended()) *to++ = ns;
        for (int p = data.size(); p < periods; ++p) {
            auto date = period_date(data, p);
            *to++ = date ? ns_of(*date) : kNoDate;
        }
        return out;
    }

    // Every column of numbers, each an array, NaN where it has no value: each output series
    // (nothing below its first period, where some modules keep state), its bookmarked periods
    // (".peak": ZIGZAG's turning points), each marker output's prices, and the value of each
    // chart line over the periods its dates span. Then the columns of text, each (position among
    // all the columns, name, the rows that hold a text, their texts): per-period colours and
    // marker texts. With take, the series' own storage becomes their columns where it can,
    // uncopied; the instance has no values left then, and is good for nothing more. The columns
    // run to `at_least` rows, NaN past the instance's own (beside an instance that reaches further).
    py::tuple columns(bool colors, bool take, py::ssize_t at_least) {
        check_whole();
        const PriceData& data = *prices_->data();
        const int periods = row_count(*instance_, data);
        const py::ssize_t rows = std::max(prices_->result_rows(periods), at_least);
        std::vector<std::string> names;
        py::list arrays, texts;
        // The fills of fresh columns, run at the end without the GIL.
        std::vector<std::pair<double*, std::function<void(double*)>>> fills;
        auto fresh = [&](std::string name, std::function<void(double*)> fill) {
            Array column(rows);
            names.push_back(std::move(name));
            arrays.append(column);
            fills.emplace_back(column.mutable_data(), std::move(fill));
        };
        // A column of texts at the periods that have one.
        // Columns of texts at the periods that have one: found with the fills, made Python texts after.
        struct Texts {
            std::size_t position;
            std::string name;
            std::function<void(Texts&)> scan;
            std::vector<py::ssize_t> rows;
            std::vector<std::string> values;
        };
        std::vector<Texts> text_columns;
        auto text_column = [&](std::string name, int from, int to, auto text_at) {
            text_columns.push_back({names.size() + text_columns.size(), std::move(name),
                                    [this, from, to, text_at](Texts& out) {
                                        for (int p = std::max(0, from); p < to; ++p)
                                            if (auto text = text_at(p)) {
                                                out.rows.push_back(prices_->row(p));
                                                out.values.push_back(std::move(*text));
                                            }
                                    },
                                    {}, {}});
        };
        // Values at some periods, NaN at the other rows.
        auto sparse = [this, rows](double* to, auto&& write) {
            std::fill(to, to + rows, kNoValue);
            write([&](int p, double v) { to[prices_->row(p)] = v; });
        };

        for (const auto& s : instance_->outputs()) {
            OutputSeries& series = *s;
            const std::string name = conceal_(series.identifier());
            const int first = std::max(0, series.first_period());
            const std::span<const double> values = series.values();  // the storage stays where it is if taken
            const int end = std::min(periods, static_cast<int>(values.size()));
            if (take && prices_->every_row() && static_cast<py::ssize_t>(values.size()) >= rows) {
                // Period p is row p: the series' storage is the column, nothing before the first period.
                auto* kept = new PeriodValues(series.take_values());
                py::capsule owner(kept, [](void* p) { delete static_cast<PeriodValues*>(p); });
                kept->resize(static_cast<std::size_t>(rows));
                std::fill(kept->begin(), kept->begin() + std::min<py::ssize_t>(first, rows), kNoValue);
                names.push_back(name);
                arrays.append(Array(rows, kept->data(), owner));
                taken_ = true;
            } else {
                fresh(name, [this, values, first, end, rows, sparse](double* to) {
                    if (!prices_->every_row()) {
                        sparse(to, [&](auto place) {
                            for (int p = first; p < end; ++p) place(p, values[static_cast<std::size_t>(p)]);
                        });
                        return;
                    }
                    std::fill(to, to + std::min<py::ssize_t>(first, rows), kNoValue);
                    if (end > first) std::copy(values.begin() + first, values.begin() + end, to + first);
                    std::fill(to + std::max(first, end), to + rows, kNoValue);
                });
            }
            if (colors && series.has_period_colors())
                text_column(name + ".color", first, end, [s = &series, values](int p) {
                    return is_value(values[static_cast<std::size_t>(p)]) ? std::optional(to_hex(s->color_at(p)))
                                                                          : std::nullopt;
                });
            if (!series.bookmarks().empty())
                fresh(name + ".peak", [s = &series, values, first, end, sparse](double* to) {
                    sparse(to, [&](auto place) {
                        for (int p : s->bookmarks())
                            if (p >= first && p < end) place(p, values[static_cast<std::size_t>(p)]);
                    });
                });
        }
        for (const auto& m : instance_->marker_outputs()) {
            const TextMarkerOutput& markers = *m;
            const int end = std::min(periods, markers.size());
            fresh(conceal_(markers.style().label), [m = &markers, end, sparse](double* to) {
                sparse(to, [&](auto place) {
                    for (int p = 0; p < end; ++p)
                        if (const Marker* k = m->at(p)) place(p, k->price);
                });
            });
            if (carries_text(markers))
                text_column(names.back() + ".text", 0, end, [this, m = &markers](int p) {
                    const Marker* k = m->at(p);
                    return k ? std::optional(conceal_(k->text)) : std::nullopt;
                });
        }
        for (const auto& [number, line] : instance_->chart_lines()) {
            std::string name = conceal_(line_name(number, line));
            // A level a series already holds, drawn once more for the newest bar, adds nothing.
            if (std::find(names.begin(), names.end(), name) != names.end()) continue;
            fresh(std::move(name), [&data, l = &line, periods, sparse](double* to) {
                sparse(to, [&](auto place) {
                    const auto dates = data.dates();
                    int p = static_cast<int>(std::lower_bound(dates.begin(), dates.end(), l->start_date) - dates.begin());
                    for (; p < periods; ++p) {
                        const double value = line_value(*l, data, p);
                        if (!is_value(value)) break;  // past its end
                        place(p, value);
                    }
                });
            });
        }

        {
            // Long columns on threads of their own: writing them is most of what a run adds to the engine's work.
            py::gil_scoped_release unlocked;
            const std::size_t threads =
                rows < 100'000 ? 1 : std::min<std::size_t>(fills.size() + text_columns.size(),
                                                           std::max(1u, std::thread::hardware_concurrency()));
            const std::size_t jobs = fills.size() + text_columns.size();
            auto run = [&](std::size_t from) {
                for (std::size_t i = from; i < jobs; i += threads)
                    if (i < fills.size()) fills[i].second(fills[i].first);
                    else text_columns[i - fills.size()].scan(text_columns[i - fills.size()]);
            };
            std::vector<std::jthread> helpers;
            for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run, t);
            run(0);
        }
        for (Texts& t : text_columns) {
            py::list values(t.values.size());
            for (std::size_t i = 0; i < t.values.size(); ++i) values[i] = py::str(t.values[i]);
            texts.append(py::make_tuple(t.position, t.name,
                                        py::array_t<py::ssize_t>(static_cast<py::ssize_t>(t.rows.size()), t.rows.data()),
                                        values));
        }
        return py::make_tuple(names, arrays, texts);
    }

    // The rows the calls since the last look changed (the periods the
    // engine's record names, new rows, rows whose dates a new bar moved), as
    // (their rows among the result's, their dates, then the columns as
    // columns() gives them, each as long as the rows): what a live caller
    // reads after each bar, at a cost that follows the change, not the history.
    py::tuple changed(bool colors) {
        check_whole();
        const PriceData& data = *prices_->data();
        const std::vector<int>& periods = changed_rows_.take(*instance_, data);
        const py::ssize_t n = static_cast<py::ssize_t>(periods.size());
        const int total = row_count(*instance_, data);
        py::array_t<py::ssize_t> rows(n);
        Nanoseconds dates(n);
        for (py::ssize_t i = 0; i < n; ++i) {
            const int p = periods[static_cast<std::size_t>(i)];
            rows.mutable_data()[i] = prices_->row(p);
            const py::ssize_t appended = prices_->row(p) - prices_->rows();
            if (appended >= 0 && appended < static_cast<py::ssize_t>(prices_->appended().size()))
                dates.mutable_data()[i] = prices_->appended()[static_cast<std::size_t>(appended)];
            else if (auto date = period_date(data, p))
                dates.mutable_data()[i] = ns_of(*date);
            else
                dates.mutable_data()[i] = kNoDate;
        }
        std::vector<std::string> names;
        py::list arrays, texts;
        auto numbers = [&](std::string name, auto value_at) {
            Array column(n);
            for (py::ssize_t i = 0; i < n; ++i) column.mutable_data()[i] = value_at(periods[static_cast<std::size_t>(i)]);
            names.push_back(std::move(name));
            arrays.append(column);
        };
        std::size_t text_count = 0;
        auto text = [&](std::string name, auto text_at) {
            std::vector<py::ssize_t> at;
            py::list values;
            for (py::ssize_t i = 0; i < n; ++i)
                if (auto t = text_at(periods[static_cast<std::size_t>(i)])) {
                    at.push_back(i);
                    values.append(py::str(*t));
                }
            texts.append(py::make_tuple(names.size() + text_count++, std::move(name),
                                        py::array_t<py::ssize_t>(static_cast<py::ssize_t>(at.size()), at.data()), values));
        };
        // The columns of columns(), in its order, each at the changed periods only.
        for (const auto& s : instance_->outputs()) {
            const OutputSeries& series = *s;
            const std::string name = conceal_(series.identifier());
            const int first = std::max(0, series.first_period()), end = std::min(total, series.size());
            auto shown = [&series, first, end](int p) { return p >= first && p < end ? series[p] : kNoValue; };
            numbers(name, shown);
            if (colors && series.has_period_colors())
                text(name + ".color", [&series, shown](int p) {
                    return is_value(shown(p)) ? std::optional(to_hex(series.color_at(p))) : std::nullopt;
                });
            if (!series.bookmarks().empty()) {
                const std::set<int> peaks(series.bookmarks().begin(), series.bookmarks().end());
                numbers(name + ".peak", [&peaks, shown](int p) { return peaks.count(p) ? shown(p) : kNoValue; });
            }
        }
        for (const auto& m : instance_->marker_outputs()) {
            const TextMarkerOutput& markers = *m;
            const int end = std::min(total, markers.size());
            numbers(conceal_(markers.style().label), [&markers, end](int p) {
                const Marker* k = p < end ? markers.at(p) : nullptr;
                return k ? k->price : kNoValue;
            });
            if (carries_text(markers))
                text(names.back() + ".text", [this, &markers, end](int p) {
                    const Marker* k = p < end ? markers.at(p) : nullptr;
                    return k ? std::optional(conceal_(k->text)) : std::nullopt;
                });
        }
        for (const auto& [number, line] : instance_->chart_lines()) {
            std::string name = conceal_(line_name(number, line));
            if (std::find(names.begin(), names.end(), name) != names.end()) continue;
            numbers(std::move(name), [&](int p) { return line_value(line, data, p); });
        }
        return py::make_tuple(rows, dates, names, arrays, texts);
    }

    // The newest values, by series identifier.
    py::dict newest() const {
        check_whole();
        py::dict out;
        const int p = prices_->data()->size() - 1;
        for (const auto& s : instance_->outputs())
            out[py::str(conceal_(s->identifier()))] = p >= s->first_period() ? (*s)[p] : kNoValue;
        return out;
    }
    // The JSON document of the command's --format json, without the per-period series values.
    std::string objects_json() const {
        check_whole();
        std::ostringstream out;
        write_json_objects(out, *instance_, *prices_->data(), complete(), conceal_);
        return out.str();
    }
    // The page barwise chart writes.
    std::string chart_page() const {
        check_whole();
        if (!chart_available()) throw BadRequest("this build of barwise has no charting library (scripts/setup installs it)");
        std::ostringstream out;
        write_chart(out, *instance_, *prices_->data(), complete(), conceal_);
        return out.str();
    }

private:
    // Shared ending of append() and update_last(): a stopped instance raises at once, and only a
    // running one is waited for.
    void step(bool running) {
        if (!running) raise_stop();
        wait();
    }

    void check_whole() const {
        if (taken_) throw BadRequest("the instance's values went into a frame: it has none left");
    }

    // Server data loads in the background: wait for it as the command does.
    void wait() {
        if (instance_->stopped() || !instance_->awaiting_data()) return;
        BackgroundWait settle(engine_.loop(), *instance_, timeout_);
        complete_ = settle() && complete_;
        waited_ = waited_ || settle.waited();
    }

    [[noreturn]] void raise_stop() const {
        // Falls back to the declaration's identifier while the instance has no name, so that the
        // message still says who stopped.
        const std::string& who = instance_->name().empty() ? instance_->declaration().identifier() : instance_->name();
        throw IndicatorStop(conceal_(who) + " stopped: " + conceal_(instance_->stop_message()));
    }

    Engine engine_;
    std::shared_ptr<Prices> prices_;
    HostedInstance* instance_ = nullptr;
    Concealer conceal_;
    double timeout_;
    bool complete_ = true;
    bool waited_ = false;
    bool taken_ = false;  // the series' storage went into a frame
    ChangedRows changed_rows_{false};
};

// Dates written as the command reads them, as nanoseconds since 1970.
Nanoseconds dates_from_text(const std::vector<std::optional<std::string>>& texts) {
    Nanoseconds out(static_cast<py::ssize_t>(texts.size()));
    std::int64_t* to = out.mutable_data();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto date = texts[i] ? parse_date(*texts[i]) : std::nullopt;
        if (!date) {
            const std::string shown = texts[i] ? "\"" + texts[i]->substr(0, 40) + "\"" : "none";
            throw BadRequest("row " + std::to_string(i) + ": not a date: " + shown +
                             " (expected e.g. 2024-03-01 or 2024-03-01T13:05:00)");
        }
        to[i] = ns_of(*date);
    }
    return out;
}

// The Python type follows the type held in the variant, and a colour becomes the same "#rrggbb"
// text that colors() gives. What is left must be a double: a new alternative in ParamValue needs
// its own line here, or std::get throws.
py::object value_object(const ParamValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return py::str(*s);
    if (const auto* c = std::get_if<Color>(&v)) return py::str(to_hex(*c));
    if (const auto* b = std::get_if<bool>(&v)) return py::bool_(*b);
    if (const auto* i = std::get_if<int>(&v)) return py::int_(*i);
    return py::float_(std::get<double>(v));
}

// The engine is only needed to read the declarations. The rows hold Python copies of their texts,
// so the list can outlive it.
py::list indicators() {
    Engine engine;
    py::list out;
    for (const Declaration* d : engine.declarations()) {
        py::dict row;
        row["id"] = d->identifier();
        row["name"] = d->name();
        row["group"] = d->group_tag();
        row["placement"] = d->placement() == Placement::OverPrices ? "over prices" : "own pane";
        // An indicator declared for ticks is shown as "bar/tick" when it also accepts any source;
        // one declared for bars is shown as "bar" without that question.
        row["source"] = d->required_source() == SourceKind::Tick ? (d->accepts_any_source() ? "bar/tick" : "tick")
                                                                 : "bar";
        out.append(row);
    }
    return out;
}

py::list parameters_of(const Declaration* d) {
    py::list parameters;
    for (const Parameter& p : d->parameters()) {
        py::dict row;
        row["id"] = p.identifier;
        row["kind"] = std::string(kind_name(p.kind));
        row["default"] = value_object(p.default_value);
        // None marks a side without a limit. A limit is given as a float, also for an integer
        // parameter.
        row["minimum"] = p.minimum ? py::object(py::float_(*p.minimum)) : py::object(py::none());
        row["maximum"] = p.maximum ? py::object(py::float_(*p.maximum)) : py::object(py::none());
        py::list choices;
        for (const Alternative& a : p.alternatives) choices.append(a.stored);
        row["choices"] = choices;
        row["label"] = p.label;
        row["group"] = p.group;
        parameters.append(row);
    }
    return parameters;
}

// The series an instance with these parameters creates, over the sample.
py::list series_of(Engine& engine, const Declaration& d, const std::vector<std::pair<std::string, std::string>>& params) {
    ParameterSet parameters(d);
    set_parameters(parameters, assignments(params));
    py::list series;
    HostedInstance& instance = engine.create(sample_bars(100), parameters);
    if (!instance.stopped())
        for (const auto& s : instance.outputs()) {
            py::dict row;
            row["id"] = s->identifier();
            row["draw_kind"] = draw_kind_name(s->draw_kind());
            row["label"] = s->label();
            row["first_period"] = s->first_period();
            row["extent"] = s->extent();
            row["full_name"] = s->full_name();
            row["colors"] = s->has_period_colors();
            series.append(row);
        }
    return series;
}

// The columns a run with these parameters gives, with their kinds ("number" or "text"),
// over the embedded sample; an indicator of server data is only prepared, and gives its series.
py::list layout(const std::string& id, const std::vector<std::pair<std::string, std::string>>& params, bool colors) {
    py::list out;
    {
        Engine engine;
        const Declaration& d = declaration_of(engine, id);
        if (reads_server_data(*engine.module_of(d))) {
            for (py::handle row : series_of(engine, d, params)) {
                const std::string sid = row["id"].cast<std::string>();
                out.append(py::make_tuple(sid, "number"));
                if (colors && row["colors"].cast<bool>()) out.append(py::make_tuple(sid + ".color", "text"));
            }
            return out;
        }
    }
    Session session(id, std::make_shared<Prices>(sample_bars(1000)), params, HostSettings{});
    py::tuple columns = session.columns(colors, false, 0);
    auto names = columns[0].cast<std::vector<std::string>>();
    std::vector<std::pair<std::size_t, std::string>> texts;
    for (py::handle t : columns[2]) texts.emplace_back(t[py::int_(0)].cast<std::size_t>(), t[py::int_(1)].cast<std::string>());
    std::size_t number = 0, text = 0;
    for (std::size_t at = 0; at < names.size() + texts.size(); ++at) {
        if (text < texts.size() && texts[text].first == at) out.append(py::make_tuple(texts[text++].second, "text"));
        else out.append(py::make_tuple(names[number++], "number"));
    }
    return out;
}

py::dict describe(const std::string& id) {
    Engine engine;
    const Declaration& d = declaration_of(engine, id);
    py::dict out;
    out["id"] = d.identifier();
    out["name"] = d.name();
    out["description"] = d.description();
    out["group"] = d.group_tag();
    out["placement"] = d.placement() == Placement::OverPrices ? "over prices" : "own pane";
    out["source"] = d.required_source() == SourceKind::Tick ? "tick" : "bar";
    out["parameters"] = parameters_of(&d);
    // Without assignments, this lists the series of an instance whose parameters were left as
    // declared. The module's series() function answers for other parameters.
    out["series"] = series_of(engine, d, {});
    return out;
}

}  // namespace
}  // namespace barwise::python

PYBIND11_MODULE(_barwise, m) {
    using namespace barwise::python;
    m.doc() = "barwise: technical-analysis indicators computed bar by bar (compiled core)";

    static py::exception<IndicatorStop> indicator_error(m, "IndicatorError", PyExc_RuntimeError);
    py::register_exception_translator([](std::exception_ptr e) {
        try {
            if (e) std::rethrow_exception(e);
        } catch (const IndicatorStop& stop) {
            indicator_error(stop.what());
        } catch (const BadRequest& bad) {
            PyErr_SetString(PyExc_ValueError, bad.what());
        } catch (const barwise::UsageError& bad) {
            PyErr_SetString(PyExc_ValueError, bad.what());
        } catch (const barwise::Stop& stop) {
            // The engine refuses what it cannot run (an unknown zone, a source the indicator
            // cannot read, a bar the price data refuses).
            PyErr_SetString(PyExc_ValueError, stop.what());
        }
    });

    py::class_<SourceSettings>(m, "SourceSettings")
        .def(py::init<>())
        .def_readwrite("name", &SourceSettings::name)
        .def_readwrite("instrument", &SourceSettings::instrument)
        .def_readwrite("bar_size", &SourceSettings::bar_size)
        .def_readwrite("pip_size", &SourceSettings::pip_size)
        .def_readwrite("precision", &SourceSettings::precision)
        .def_readwrite("skip_gaps", &SourceSettings::skip_gaps);

    py::class_<HostSettings>(m, "HostSettings")
        .def(py::init<>())
        .def_readwrite("zone", &HostSettings::zone)
        .def_readwrite("price", &HostSettings::price)
        .def_readwrite("properties", &HostSettings::properties)
        .def_readwrite("session_id", &HostSettings::session_id)
        .def_readwrite("timeout", &HostSettings::timeout)
        .def_readwrite("day_offset", &HostSettings::day_offset)
        .def_readwrite("week_offset", &HostSettings::week_offset)
        .def("__repr__", [](const HostSettings&) { return std::string("<barwise settings>"); });

    py::class_<Prices, std::shared_ptr<Prices>>(m, "Prices")
        .def(py::init<const Nanoseconds&, const std::optional<Array>&, const std::optional<Array>&,
                      const std::optional<Array>&, const Array&, const std::optional<Array>&, const SourceSettings&>(),
             py::arg("dates"), py::arg("open"), py::arg("high"), py::arg("low"), py::arg("close"), py::arg("volume"),
             py::arg("settings"))
        .def_property_readonly("rows", &Prices::rows)
        .def_property_readonly("size", [](const Prices& p) { return p.data()->size(); });

    py::class_<Session>(m, "Session")
        .def(py::init<const std::string&, std::shared_ptr<Prices>,
                      const std::vector<std::pair<std::string, std::string>>&, const HostSettings&>(),
             py::arg("id"), py::arg("prices"), py::arg("params"), py::arg("settings"))
        .def("append", &Session::append, py::call_guard<py::gil_scoped_release>())
        .def("update_last", &Session::update_last, py::call_guard<py::gil_scoped_release>())
        .def_property_readonly("name", &Session::name)
        .def_property_readonly("status", &Session::status)
        .def_property_readonly("complete", &Session::complete)
        .def_property_readonly("problem", &Session::problem)
        .def_property_readonly("rows", &Session::rows)
        .def_property_readonly("prefix", &Session::prefix)
        .def("added_dates", &Session::added_dates)
        .def("columns", &Session::columns, py::arg("colors"), py::arg("take") = false, py::arg("at_least") = 0)
        .def("newest", &Session::newest)
        .def("changed", &Session::changed, py::arg("colors") = false)
        .def("objects_json", &Session::objects_json)
        .def("chart_page", &Session::chart_page)
        .def("__repr__", [](const Session& s) { return "<barwise instance " + s.name() + ">"; });

    m.def("indicators", &indicators);
    m.def("describe", &describe, py::arg("id"));
    m.def("dates_from_text", &dates_from_text);
    m.def("date_ns", [](const std::string& text) { return dates_from_text({text}).at(0); });
    m.def("parameters", [](const std::string& id) {
        barwise::Engine engine;
        return parameters_of(&declaration_of(engine, id));
    });
    m.def("layout", &layout, py::arg("id"), py::arg("params"), py::arg("colors"));
}
