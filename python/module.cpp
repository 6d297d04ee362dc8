// The compiled half of the barwise Python package: the engine over numpy
// arrays. The Python half (barwise/__init__.py) turns pandas objects into
// arrays and the results back into DataFrames; no loop over bars runs in Python.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>

#include "formats/csv_reader.h"
#include "formats/csv_writer.h"
#include "formats/json_writer.h"
#include "formats/params.h"
#include "formats/rows.h"
#include "formats/session.h"
#include "framework/dates.h"
#include "host/engine.h"
#include "host/sample.h"

namespace py = pybind11;

namespace barwise::python {
namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Nanoseconds = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// Nanoseconds since 1970 (numpy's datetime64[ns], wall-clock time) as an OLE
// date, the way the command reads a date: whole seconds, then milliseconds.
double ole_date(std::int64_t ns) {
    constexpr std::int64_t kUnixEpochSeconds = 25569LL * 86400;  // 1970-01-01 in seconds since 1899-12-30
    std::int64_t seconds = ns / 1'000'000'000, rest = ns % 1'000'000'000;
    if (rest < 0) --seconds, rest += 1'000'000'000;
    return seconds_to_ole(seconds + kUnixEpochSeconds, static_cast<int>(rest / 1'000'000));
}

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

// The source options, the host settings and how to wait for server data, as
// the Python layer passes them (every field optional).
struct Settings {
    std::optional<std::string> name, instrument, bar_size, zone;
    std::optional<double> pip_size;
    std::optional<int> precision;
    std::string price = "close";
    std::map<std::string, std::string> properties;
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
int infer_precision(const double* values, py::ssize_t n) {
    int decimals = 0;
    for (py::ssize_t i = 0; i < std::min<py::ssize_t>(n, 1000); ++i) {
        double scaled = values[i] * std::pow(10.0, decimals);
        while (decimals < 8 && std::abs(scaled - std::round(scaled)) > 1e-6 * std::max(1.0, std::abs(scaled)))
            scaled = values[i] * std::pow(10.0, ++decimals);
    }
    return decimals;
}

const double* column(const std::optional<Array>& a, py::ssize_t n, const char* what) {
    if (!a) return nullptr;
    if (a->ndim() != 1 || a->shape(0) != n)
        throw BadRequest(std::string("column ") + what + " must have one value per date");
    return a->data();
}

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

// An indicator instance over data of its own, with the engine that hosts it.
class Session {
public:
    Session(const std::string& id, const Nanoseconds& dates, const std::optional<Array>& open,
            const std::optional<Array>& high, const std::optional<Array>& low, const Array& close,
            const std::optional<Array>& volume, const std::vector<std::pair<std::string, std::string>>& params,
            const Settings& settings)
        : timeout_(settings.timeout) {
        const py::ssize_t n = dates.shape(0);
        const bool bars = open && high && low;
        if (dates.ndim() != 1) throw BadRequest("the dates must be one-dimensional");
        const std::int64_t* d = dates.data();
        const double *o = column(open, n, "open"), *h = column(high, n, "high"), *l = column(low, n, "low");
        const double *c = column(close, n, "close"), *v = column(volume, n, "volume");

        SourceInfo info;
        info.name = settings.name.value_or("X");
        info.instrument = settings.instrument.value_or(info.name);
        info.precision = settings.precision.value_or(infer_precision(c, n));
        info.pip_size = settings.pip_size.value_or(pip_size_for(info.precision));
        data_ = bars ? PriceData::bars(info, v != nullptr) : PriceData::ticks(info);
        {
            py::gil_scoped_release unlocked;
            feed(d, o, h, l, c, v, n);
        }
        if (settings.bar_size) {
            if (!is_bar_size_code(*settings.bar_size)) throw BadRequest("\"" + *settings.bar_size + "\" is not a bar size code");
            data_->info().bar_size = *settings.bar_size;
        } else {
            data_->info().bar_size = infer_bar_size(*data_);
        }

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
        instance_ = &engine_.create(data_, parameters, create);
        if (instance_->stopped()) raise_stop();
        py::gil_scoped_release unlocked;
        computed_ = instance_->recalculate();
        wait();
    }

    // Appends a period, or changes the newest in place; returns whether the instance still runs.
    void append(std::int64_t date, double o, double h, double l, double c, double v) {
        data_->append(Bar{ole_date(date), o, h, l, c, v});
        step(instance_->new_period());
    }
    void update_last(std::int64_t ns, double o, double h, double l, double c, double v) {
        const double date = ole_date(ns);
        if (data_->size() == 0) throw BadRequest("no bar to update: append one first");
        if (date != data_->date(data_->size() - 1))
            throw BadRequest("update_last changes the newest bar: its date must be the newest bar's date");
        data_->change_last(Bar{date, o, h, l, c, v});
        step(instance_->last_period_changed());
    }

    std::string name() const { return conceal_(instance_->name()); }
    std::string status() const { return conceal_(instance_->status()); }
    bool stopped() const { return instance_->stopped(); }
    std::string stop_message() const { return conceal_(instance_->stop_message()); }
    bool complete() const { return complete_; }
    int size() const { return data_->size(); }
    int rows() const { return row_count(*instance_, *data_); }
    double newest_date() const { return data_->size() ? data_->date(data_->size() - 1) : kNoValue; }

    std::vector<std::string> series_ids() const {
        std::vector<std::string> ids;
        for (const auto& s : instance_->outputs()) ids.push_back(conceal_(s->identifier()));
        return ids;
    }
    // The dates of the rows an extent adds past the newest bar (OLE dates).
    Array extra_dates() const {
        const int n = data_->size(), rows = this->rows();
        Array out(std::max(0, rows - n));
        for (int p = n; p < rows; ++p) out.mutable_at(p - n) = period_date(*data_, p).value_or(kNoValue);
        return out;
    }
    // Every row of every series, one series a row of the block, NaN where it has no value;
    // as the command shows them: nothing below a first period, where some modules keep state.
    Array values() const {
        const auto& outputs = instance_->outputs();
        const int rows = this->rows();
        Array out({static_cast<py::ssize_t>(outputs.size()), static_cast<py::ssize_t>(rows)});
        double* to = out.mutable_data();
        for (const auto& s : outputs) {
            for (int p = 0; p < rows; ++p) to[p] = p >= s->first_period() ? (*s)[p] : kNoValue;
            to += rows;
        }
        return out;
    }
    // "#rrggbb" where the series has a value, None elsewhere; None for a series without period colours.
    py::object colors(std::size_t index) const {
        const OutputSeries& s = series(index);
        if (!s.has_period_colors()) return py::none();
        const int rows = this->rows();
        py::list out(rows);
        for (int p = 0; p < rows; ++p)
            out[p] = p >= s.first_period() && s.has_value(p) ? py::object(py::str(to_hex(s.color_at(p)))) : py::object(py::none());
        return out;
    }
    // The newest values, by series identifier.
    py::dict newest() const {
        py::dict out;
        const int p = data_->size() - 1;
        for (const auto& s : instance_->outputs()) out[py::str(conceal_(s->identifier()))] = (*s)[p];
        return out;
    }
    // The JSON document of the command's --format json, without the per-period series values.
    std::string objects_json() const {
        std::ostringstream out;
        write_json_objects(out, *instance_, *data_, complete_, conceal_);
        return out.str();
    }

private:
    void feed(const std::int64_t* ns, const double* o, const double* h, const double* l, const double* c,
              const double* v, py::ssize_t n) {
        data_->reserve(static_cast<int>(n));
        double before = 0;
        for (py::ssize_t i = 0; i < n; ++i) {
            const double date = ole_date(ns[i]);
            if (!std::isfinite(c[i]) || (o && (!std::isfinite(o[i]) || !std::isfinite(h[i]) || !std::isfinite(l[i]))))
                throw BadRequest("row " + std::to_string(i) + ": a price is missing or not finite");
            if (v && !std::isfinite(v[i])) throw BadRequest("row " + std::to_string(i) + ": the volume is not finite");
            if (o && h[i] < l[i]) throw BadRequest("row " + std::to_string(i) + ": high below low");
            if (i > 0 && !(date > before)) throw BadRequest("row " + std::to_string(i) + ": dates must increase");
            data_->append(o ? Bar{date, o[i], h[i], l[i], c[i], v ? v[i] : 0} : Bar{date, c[i], c[i], c[i], c[i], 0});
            before = date;
        }
    }

    const OutputSeries& series(std::size_t index) const {
        if (index >= instance_->outputs().size()) throw py::index_error("no such series");
        return *instance_->outputs()[index];
    }

    void step(bool running) {
        if (!running) raise_stop();
        wait();
    }

    // Server data loads in the background: wait for it as the command does.
    void wait() {
        if (!instance_->stopped() && instance_->awaiting_data())
            complete_ = engine_.loop().run_until([&] { return !instance_->awaiting_data(); }, timeout_);
    }

    [[noreturn]] void raise_stop() const {
        const std::string& who = instance_->name().empty() ? instance_->declaration().identifier() : instance_->name();
        throw IndicatorStop(conceal_(who) + " stopped: " + conceal_(instance_->stop_message()));
    }

    Engine engine_;
    std::shared_ptr<PriceData> data_;
    HostedInstance* instance_ = nullptr;
    Concealer conceal_;
    double timeout_;
    bool computed_ = false;
    bool complete_ = true;
};

py::object value_object(const ParamValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return py::str(*s);
    if (const auto* c = std::get_if<Color>(&v)) return py::str(to_hex(*c));
    if (const auto* b = std::get_if<bool>(&v)) return py::bool_(*b);
    if (const auto* i = std::get_if<int>(&v)) return py::int_(*i);
    return py::float_(std::get<double>(v));
}

py::list indicators() {
    Engine engine;
    py::list out;
    for (const Declaration* d : engine.declarations()) {
        py::dict row;
        row["id"] = d->identifier();
        row["name"] = d->name();
        row["group"] = d->group_tag();
        row["placement"] = d->placement() == Placement::OverPrices ? "over prices" : "own pane";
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
            // The engine refuses what it cannot run (an unknown zone, a source the indicator cannot read).
            PyErr_SetString(PyExc_ValueError, stop.what());
        }
    });

    py::class_<Settings>(m, "Settings")
        .def(py::init<>())
        .def_readwrite("name", &Settings::name)
        .def_readwrite("instrument", &Settings::instrument)
        .def_readwrite("bar_size", &Settings::bar_size)
        .def_readwrite("zone", &Settings::zone)
        .def_readwrite("pip_size", &Settings::pip_size)
        .def_readwrite("precision", &Settings::precision)
        .def_readwrite("price", &Settings::price)
        .def_readwrite("properties", &Settings::properties)
        .def_readwrite("session_id", &Settings::session_id)
        .def_readwrite("timeout", &Settings::timeout)
        .def_readwrite("day_offset", &Settings::day_offset)
        .def_readwrite("week_offset", &Settings::week_offset)
        .def("__repr__", [](const Settings&) { return std::string("<barwise settings>"); });

    py::class_<Session>(m, "Session")
        .def(py::init<const std::string&, const Array&, const std::optional<Array>&, const std::optional<Array>&,
                      const std::optional<Array>&, const Array&, const std::optional<Array>&,
                      const std::vector<std::pair<std::string, std::string>>&, const Settings&>(),
             py::arg("id"), py::arg("dates"), py::arg("open"), py::arg("high"), py::arg("low"), py::arg("close"),
             py::arg("volume"), py::arg("params"), py::arg("settings"))
        .def("append", &Session::append, py::call_guard<py::gil_scoped_release>())
        .def("update_last", &Session::update_last, py::call_guard<py::gil_scoped_release>())
        .def_property_readonly("name", &Session::name)
        .def_property_readonly("status", &Session::status)
        .def_property_readonly("stopped", &Session::stopped)
        .def_property_readonly("stop_message", &Session::stop_message)
        .def_property_readonly("complete", &Session::complete)
        .def_property_readonly("size", &Session::size)
        .def_property_readonly("rows", &Session::rows)
        .def_property_readonly("newest_date", &Session::newest_date)
        .def("series_ids", &Session::series_ids)
        .def("extra_dates", &Session::extra_dates)
        .def("values", &Session::values)
        .def("colors", &Session::colors)
        .def("newest", &Session::newest)
        .def("objects_json", &Session::objects_json)
        .def("__repr__", [](const Session& s) { return "<barwise instance " + s.name() + ">"; });

    m.def("indicators", &indicators);
    m.def("describe", &describe, py::arg("id"));
    m.def("parameters", [](const std::string& id) {
        barwise::Engine engine;
        return parameters_of(&declaration_of(engine, id));
    });
    m.def("series", [](const std::string& id, const std::vector<std::pair<std::string, std::string>>& params) {
        barwise::Engine engine;
        return series_of(engine, declaration_of(engine, id), params);
    });
}
