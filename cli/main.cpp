// barwise: lists, describes and runs the indicators over a CSV file or the
// embedded sample, in batch or replayed bar by bar as a live feed.
#include <CLI/CLI.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/progress.h"
#include "cli/suggestions.h"
#include "host/background_wait.h"
#include "formats/chart_page.h"
#include "formats/csv_reader.h"
#include "live/feed.h"
#include "formats/history.h"
#include "live/page_server.h"
#include "formats/csv_writer.h"
#include "formats/json_writer.h"
#include "formats/params.h"
#include "formats/session.h"
#include "framework/dates.h"
#include "host/engine.h"
#include "host/sample.h"
#include "market_summary/loader.h"

namespace barwise::cli {
namespace {

using namespace live;

// Exit statuses.
constexpr int kExitStopped = 1;  // the indicator stopped with a message
constexpr int kExitInput = 2;    // bad data file, unknown indicator or parameter, bad option
constexpr int kExitNoData = 3;  // background data did not arrive: no answer in time, or a failed one

struct RunOptions {
    std::string indicator;
    std::vector<std::string> indicators;  // run: several share one read of the data; "all" for every one
    int jobs = 0;                         // run with several: threads, 0 for one per core
    std::optional<std::string> data_file;
    std::vector<std::string> params;
    std::string format = "csv";
    bool stream = false;
    bool colors = false;
    SourceOptions source;
    std::optional<std::string> price;
    std::vector<std::string> properties;
    std::string zone;
    double timeout = 30;
    // Hours the trading day begins after midnight, days the trading week begins after Monday.
    int day_offset = 0, week_offset = 0;
    std::string out;  // chart: the page's file, "-" for standard output
    std::string host = "127.0.0.1";  // serve: the address to listen on, and the port
    int port = 8080;
    bool follow = false;                  // rows from standard input (or --data) as they arrive
    std::optional<std::string> ticks_to;  // with follow: ticks gathered into bars of this size
    std::optional<std::string> by;        // with follow: one instance per value of this column
    std::string history_file;             // the reference history's bars
    std::string now;                      // the date taken as now
    bool progress = false;                // --progress: the progress line even off a terminal
};

// Writes what a run computed.
using Writer = std::function<void(std::ostream&, const HostedInstance&, const PriceData&, bool complete,
                                  const Concealer&)>;

std::string source_kind_text(const Declaration& d) {
    if (d.required_source() == SourceKind::Tick) return "tick";
    return d.accepts_any_source() ? "bar/tick" : "bar";
}

std::string placement_text(Placement placement) {
    return placement == Placement::OverPrices ? "over prices" : "own pane";
}

const Declaration& find_declaration(const Engine& engine, std::string_view id) {
    const Declaration* d = engine.find(id);
    if (d) return *d;
    std::vector<std::string> near;
    for (const Declaration* n : near_indicators(engine, id)) near.push_back(n->identifier() + " (" + n->name() + ")");
    throw UsageError("no indicator \"" + std::string(id) + "\"" +
                     (near.empty() ? "" : "; did you mean " + joined_with_or(near) + "?") +
                     " (barwise list shows them all)");
}

// ------------------------------------------------------------------ list

void print_table(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths.resize(std::max(widths.size(), row.size()));
            widths[i] = std::max(widths[i], row[i].size());
        }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i] + std::string(widths[i] - row[i].size() + 2, ' ') : row[i];
        out << line << '\n';
    }
}

int list_command() {
    Engine engine;
    std::vector<std::vector<std::string>> rows{{"ID", "NAME", "GROUP", "PLACEMENT", "SOURCE"}};
    for (const Declaration* d : engine.declarations())
        rows.push_back({d->identifier(), d->name(), d->group_tag().empty() ? "-" : d->group_tag(),
                        placement_text(d->placement()), source_kind_text(*d)});
    print_table(std::cout, rows);
    return 0;
}

// ------------------------------------------------------------------ describe

std::string flag_text(ParameterFlag flag) {
    switch (flag) {
        case ParameterFlag::None: return "";
        case ParameterFlag::LineStyle: return "line style";
        case ParameterFlag::PlainLineStyle: return "plain line style";
        case ParameterFlag::BarSize: return "bar size";
    }
    return "";
}

int describe_command(const std::string& id) {
    Engine engine;
    const Declaration& d = find_declaration(engine, id);
    std::cout << d.identifier() << ": " << d.name() << '\n'
              << d.description() << '\n'
              << "group: " << (d.group_tag().empty() ? "-" : d.group_tag())
              << "; placement: " << placement_text(d.placement()) << "; source: " << source_kind_text(d) << "\n\n";

    std::vector<std::vector<std::string>> rows{{"PARAMETER", "KIND", "DEFAULT", "BOUNDS", "CHOICES", "LABEL"}};
    std::string group = "\x01";
    for (const Parameter& p : d.parameters()) {
        if (p.group != group) {
            group = p.group;
            if (!group.empty()) rows.push_back({"[" + group + "]"});
        }
        std::string kind(kind_name(p.kind));
        if (p.flag != ParameterFlag::None) kind += " (" + flag_text(p.flag) + ")";
        std::string choices;
        for (const Alternative& a : p.alternatives)
            choices += (choices.empty() ? "" : ", ") + a.stored + (a.shown == a.stored ? "" : " = " + a.shown);
        if (p.flag == ParameterFlag::LineStyle || p.flag == ParameterFlag::PlainLineStyle)
            choices = line_style_choices_text();
        if (p.flag == ParameterFlag::BarSize && p.alternatives.empty()) choices = bar_size_codes_text();
        std::string bounds = p.minimum || p.maximum ? bounds_text(p) : "-";
        rows.push_back({"  " + p.identifier, kind, format_param_value(p.default_value), bounds,
                        choices.empty() ? "-" : choices, p.label});
    }
    if (rows.size() > 1) print_table(std::cout, rows);
    else std::cout << "no parameters\n";

    // The series as an instance with the default parameters creates them over the sample.
    std::cout << "\noutput series (default parameters, over the sample):\n";
    HostedInstance& instance = engine.create(sample_bars(100), ParameterSet(d));
    if (instance.stopped()) {
        std::cout << "  not available: " << instance.stop_message() << '\n';
        return 0;
    }
    std::vector<std::vector<std::string>> series{{"  SERIES", "DRAW", "LABEL", "FIRST", "EXTENT", "FULL NAME"}};
    for (const auto& s : instance.outputs())
        series.push_back({"  " + s->identifier(), draw_kind_name(s->draw_kind()), s->label(),
                          std::to_string(s->first_period()), std::to_string(s->extent()), s->full_name()});
    if (series.size() > 1) print_table(std::cout, series);
    else std::cout << "  none\n";
    if (instance.marker_outputs().empty()) return 0;
    std::cout << "\ntext marker outputs:\n";
    std::vector<std::vector<std::string>> markers{{"  LABEL", "NAME", "FONT", "SIZE", "FIRST"}};
    for (const auto& m : instance.marker_outputs())
        markers.push_back({"  " + m->style().label, m->style().name, m->style().font, std::to_string(m->style().size),
                           std::to_string(m->first_period())});
    print_table(std::cout, markers);
    return 0;
}

// ------------------------------------------------------------------ run

// Feeds the bars of `data` into `live` as a feed would: each bar opens as a
// new period at its open price, then changes in place on its way to its
// final high, low and close; after each step `settle` waits for the loads it
// started. Returns false when the instance stops or a wait runs out of time.
bool replay_bars(HostedInstance& instance, PriceData& live, const PriceData& data, BackgroundWait& settle,
                 Progress* progress) {
    if (!instance.recalculate() || !settle()) return false;
    for (int p = 0; p < data.size(); ++p) {
        if (progress) progress->advance(static_cast<std::uint64_t>(p));
        const double date = data.date(p), c = data.close()[p];
        if (data.kind() == SourceKind::Tick) {
            // A tick first repeats the price before it, then moves to its own.
            live.append_tick(date, p > 0 ? data.close()[p - 1] : c);
            if (!instance.new_period() || !settle()) return false;
            live.change_last(Bar{date, c, c, c, c, 0});
            if (!instance.last_period_changed() || !settle()) return false;
            continue;
        }
        const double o = data.open()[p], h = data.high()[p], l = data.low()[p];
        const double v = data.has_volume() ? data.volume()[p] : 0;
        live.append(Bar{date, o, o, o, o, v / 4});
        if (!instance.new_period() || !settle()) return false;
        const Bar steps[] = {{date, o, h, o, (o + h) / 2, v / 2}, {date, o, h, l, l, v * 3 / 4}, {date, o, h, l, c, v}};
        for (const Bar& step : steps) {
            live.change_last(step);
            if (!instance.last_period_changed() || !settle()) return false;
        }
    }
    if (progress) progress->advance(static_cast<std::uint64_t>(data.size()));
    return true;
}

void replay(HostedInstance& instance, PriceData& live, const PriceData& data, BackgroundWait& settle,
            Progress* progress = nullptr) {
    if (replay_bars(instance, live, data, settle, progress) || !instance.stopped()) return;
    // What the stopped update wrote at the newest period, or left there from an
    // earlier step, is no result: the batch run shows nothing there either.
    const int newest = live.size() - 1;
    for (const auto& s : instance.outputs()) s->clear(newest);
    for (const ChannelGroup& g : instance.channel_groups()) g.top->clear(newest), g.bottom->clear(newest);
}

void check_bar_size(std::string_view option, const std::string& code) {
    if (!is_bar_size_code(code))
        throw UsageError(std::string(option) + " \"" + code + "\" is not a bar size code (" +
                         std::string(bar_size_codes_text()) + ")");
}

// The host's trading services as the options set them; the session identifier goes to `conceal`.
void set_services(Engine& engine, const RunOptions& options, Concealer& conceal) {
    HostServices& services = engine.services();
    if (const char* session = std::getenv(kSessionEnvironment); session && *session) {
        services.set_trading_property(std::string(kSessionProperty), session);
        conceal.add(session);
    }
    for (const std::string& assignment : options.properties) {
        auto [name, value] = split_assignment(assignment, "--property", false);
        if (name == kSessionProperty) conceal.add(value);
        services.set_trading_property(name, value);
    }
    if (!options.zone.empty()) {
        services.set_price_zone(options.zone);
        try {
            services.convert_time(0, TimeZone::Utc, TimeZone::PriceData);
        } catch (const Stop&) {
            throw UsageError("--tz: no time zone \"" + options.zone + "\" (an IANA name such as Europe/London)");
        }
    }
    services.set_trading_offsets(options.day_offset, options.week_offset);
    if (!options.now.empty()) {
        auto now = parse_date(options.now);
        if (!now) throw UsageError("--now \"" + options.now + "\" is not a date (e.g. 2024-03-01 or 2024-03-01T13:05:00)");
        services.set_fixed_now(*now);
    }
}

// The parameter set the options give, and how the instance reads its source.
ParameterSet parameters_of(const Declaration& declaration, const RunOptions& options, CreateOptions& create) {
    ParameterSet parameters(declaration);
    set_parameters(parameters, options.params);
    create.component = price_components().at(options.price.value_or("close"));
    return parameters;
}

// The bar size of the reference history an indicator reads: its bar-size parameter's value.
std::optional<std::string> history_bar_size(const ParameterSet& parameters) {
    const auto& declared = parameters.declaration().parameters();
    for (std::size_t i = 0; i < declared.size(); ++i)
        if (declared[i].flag == ParameterFlag::BarSize) return std::get<std::string>(parameters.at(i));
    return std::nullopt;
}

// The exit status at the end of a run, with its reason on stderr.
int finish(const HostedInstance& instance, const Declaration& declaration, bool complete, bool waited,
           const RunOptions& options, const Concealer& conceal) {
    if (instance.stopped()) {
        const std::string& name = instance.name().empty() ? declaration.identifier() : instance.name();
        std::cerr << "barwise: " << one_line(conceal(name)) << " stopped: " << one_line(conceal(instance.stop_message()))
                  << '\n';
        return kExitStopped;
    }
    if (!complete) {
        std::cerr << "barwise: " << one_line(conceal(instance.name())) << ": no answer with the data it waits for within "
                  << options.timeout << " s; the values printed lack it\n";
        return kExitNoData;
    }
    // A load that ended without data says why in its status text.
    if (waited && !instance.status().empty()) {
        std::cerr << "barwise: " << one_line(conceal(instance.name())) << ": " << one_line(conceal(instance.status()))
                  << '\n';
        return kExitNoData;
    }
    return 0;
}

// The rows are parsed on a few threads beside the one that stores them; more gain nothing.
constexpr unsigned kMaxReadingThreads = 8;

// The file's prices, its bytes counted for the progress line as they are read.
std::shared_ptr<PriceData> read_file(const std::string& path, const SourceOptions& source, unsigned threads,
                                     Progress& progress) {
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(path, error);
    const std::uintmax_t size = regular ? std::filesystem::file_size(path, error) : 0;
    progress.step("reading " + path, error ? 0 : size, "bytes");
    CountedFile file(path, progress);
    // What cannot be read as a file (no name, a directory, no such file) the reader refuses with its reason.
    if (!regular || !file.is_open()) return load_csv(path, source, threads);
    std::istream in(&file);
    return read_csv(in, path, source, error ? 0 : size, threads);
}

// The data the options name (the file, else the sample), checked against --price.
std::shared_ptr<PriceData> load_data(const RunOptions& options, Progress& progress) {
    if (options.source.bar_size) check_bar_size("--bar-size", *options.source.bar_size);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads =
        std::min(options.jobs > 0 ? static_cast<unsigned>(options.jobs) : cores, kMaxReadingThreads);
    std::shared_ptr<PriceData> data = options.data_file ? read_file(*options.data_file, options.source, threads, progress)
                                                        : with_options(*sample_bars(), options.source);
    if (options.price && data->kind() == SourceKind::Tick)
        throw UsageError("--price " + *options.price + ": ticks have one price, there is no bar component to choose");
    if (options.price == "volume" && !data->has_volume())
        throw UsageError("--price volume: the data has no volume column");
    // The command hosts a chart that receives prices: its newest bar is the live one.
    data->info().alive = true;
    return data;
}

// An empty price store like `data`, for the replay to feed.
std::shared_ptr<PriceData> live_copy_of(const PriceData& data) {
    return data.kind() == SourceKind::Bar ? PriceData::bars(data.info(), data.has_volume())
                                          : PriceData::ticks(data.info());
}

// What the progress line shows while a command writes what it computed: the
// step, whether the output's lines are counted against the rows (else its
// bytes, whose whole is not known), and whether it goes to standard output.
struct WriteStep {
    std::string what;  // empty: the command writes nothing
    bool rows = false, to_stdout = true;
};

// The lines of the CSV output: the header and a row for every period of the
// data and past it, where a series reaches.
std::uint64_t csv_lines(const HostedInstance& instance, const PriceData& data) {
    int rows = data.size();
    for (const auto& s : instance.outputs()) rows = std::max(rows, s->size());
    return static_cast<std::uint64_t>(rows) + 1;
}

// Output to standard output, counted for the progress line.
void write_counted(Progress& progress, const WriteStep& step, std::uint64_t whole,
                   const std::function<void(std::ostream&)>& write) {
    progress.step(step.what, step.rows ? whole : 0, "bytes", step.to_stdout);
    CountedOutput counted(*std::cout.rdbuf(), progress, step.rows);
    std::ostream out(&counted);
    write(out);
    out.flush();
    if (!out) std::cout.setstate(std::ios::badbit);
}

// An instance that drew only chart lines and labels has no values in the CSV
// output: it says where they are.
void say_where_objects_are(const HostedInstance& instance, const Declaration& declaration, const Concealer& conceal) {
    if (!instance.outputs().empty() || !instance.marker_outputs().empty()) return;
    if (instance.chart_lines().empty() && instance.chart_labels().empty()) return;
    std::string series_mode;
    if (const int show = declaration.find("ShowMode"); show >= 0)
        for (const Alternative& a : declaration.parameters()[static_cast<std::size_t>(show)].alternatives)
            if (a.stored == "HIST") series_mode = ", or as series with --param ShowMode=HIST";
    std::cerr << "barwise: " << one_line(conceal(instance.name())) << " draws chart lines and labels, which the CSV output has no "
              << "columns for: they are in the JSON output (--format json) and the chart" << series_mode << '\n';
}

// Computes the indicator over the data and hands what it computed to `write`.
// A chart draws the prices also for an instance that made nothing (unless it
// stopped), and so does the JSON output.
int compute_command(const RunOptions& options, const Writer& write, bool write_empty, const WriteStep& step) {
    Concealer conceal;
    Progress progress(options.progress);
    std::shared_ptr<PriceData> data = load_data(options, progress);

    Engine engine;
    set_services(engine, options, conceal);
    const Declaration& declaration = find_declaration(engine, options.indicator);
    CreateOptions create;
    const ParameterSet parameters = parameters_of(declaration, options, create);
    if (!options.history_file.empty()) {
        auto bar_size = history_bar_size(parameters);
        if (!bar_size) throw UsageError("--history: " + declaration.identifier() + " reads no reference history");
        engine.add_reference_history(load_history(options.history_file, *data, *bar_size, options.day_offset,
                                                  options.week_offset));
    }

    std::shared_ptr<PriceData> fed = options.stream ? live_copy_of(*data) : data;
    HostedInstance& instance = engine.create(fed, parameters, create);
    progress.step("computing " + declaration.identifier(), options.stream ? static_cast<std::uint64_t>(data->size()) : 0,
                  "periods");
    BackgroundWait settle(engine.loop(), instance, options.timeout);
    if (!instance.stopped()) {
        if (options.stream) replay(instance, *fed, *data, settle, &progress);
        else if (instance.recalculate()) settle();
    }
    const bool complete = settle.complete(), waited = settle.waited();
    // Its one-second timer sets the text; the first firing is a second away.
    if (instance.module().traits.status_is_output) wait_for_first_redraw(engine.loop(), instance, 2);

    // What was computed is printed whatever happened after it.
    if (instance.created_anything() || (write_empty && !instance.stopped())) {
        if (step.what.empty()) {
            write(std::cout, instance, *fed, complete, conceal);
        } else {
            write_counted(progress, step, csv_lines(instance, *fed),
                          [&](std::ostream& out) { write(out, instance, *fed, complete, conceal); });
        }
    }
    progress.finish();
    if (step.rows) say_where_objects_are(instance, declaration, conceal);
    return finish(instance, declaration, complete, waited, options, conceal);
}

// Follows the feed on standard input, or in the --data file (a FIFO), until it
// ends, printing each change to `out`; `conceal` takes the secrets it hides.
int follow_command(const RunOptions& options, Concealer& conceal, std::ostream& out, FollowWatcher* watcher = nullptr,
                   FollowHooks hooks = {}) {
    if (options.source.bar_size) check_bar_size("--bar-size", *options.source.bar_size);
    if (options.ticks_to) {
        check_bar_size("--ticks-to", *options.ticks_to);
        if (*options.ticks_to == "t1") throw UsageError("--ticks-to t1: ticks are gathered into bars of a longer size");
    }
    if (!options.history_file.empty())
        throw UsageError("--history is not read with --follow: the reference history is built from the feed's own bars");
    Engine engine;
    set_services(engine, options, conceal);
    const Declaration& declaration = find_declaration(engine, options.indicator);
    CreateOptions create;
    ParameterSet parameters = parameters_of(declaration, options, create);

    FollowOptions follow_options{.format = options.format,
                                 .colors = options.colors,
                                 .source = options.source,
                                 .ticks_to = options.ticks_to,
                                 .price = options.price,
                                 .day_offset = options.day_offset,
                                 .week_offset = options.week_offset};
    FeedInput input(options.data_file);
    std::unique_ptr<Feed> feed;
    if (options.by) {
        if (watcher) throw UsageError("--by: the live page shows one instance; run --follow --by prints many");
        feed = std::make_unique<FollowerByColumn>(engine, std::move(parameters), create, std::move(follow_options),
                                                  *options.by, conceal, out, std::cerr);
    } else {
        feed = std::make_unique<Follower>(engine, std::move(parameters), create, std::move(follow_options),
                                          input.name(), conceal, out, std::cerr, watcher);
    }
    const FollowResult result = follow(input.fd(), *feed, engine, options.timeout, hooks);
    if (feed->failed()) return kExitInput;
    if (!result.read_error.empty()) {
        std::cerr << "barwise: " << one_line(input.name()) << ": " << result.read_error << '\n';
        return kExitInput;
    }
    // A feed without rows computed nothing, and nothing went wrong; of several
    // instances, the status is the first's that did not end well.
    int status = 0;
    for (HostedInstance* instance : feed->instances()) {
        const int own = finish(*instance, declaration, result.complete, result.waited, options, conceal);
        if (status == 0) status = own;
    }
    return status;
}

// ------------------------------------------------------------------ several indicators

// --jobs, or one thread per core.
unsigned thread_count(const RunOptions& options) {
    return options.jobs > 0 ? static_cast<unsigned>(options.jobs) : std::max(1u, std::thread::hardware_concurrency());
}

// The server-data modules are the ones declared with the loader's traits.
bool needs_server(const Engine& engine, const Declaration& d) {
    const Module* module = engine.module_of(d);
    return module && module->traits.contract_exception == kServerDataModuleTraits.contract_exception;
}

// The indicators a run names, in its order; "all": every one that needs no
// server, can read this kind of data and draws series (not a text alone).
std::vector<const Declaration*> chosen_indicators(Engine& engine, const RunOptions& options, const PriceData& data) {
    std::vector<const Declaration*> chosen;
    if (options.indicators.size() == 1 && options.indicators.front() == "all") {
        for (const Declaration* d : engine.declarations()) {
            const bool reads = data.kind() == SourceKind::Bar || d->required_source() == SourceKind::Tick ||
                               d->accepts_any_source();
            const bool text_only = engine.module_of(*d)->traits.status_is_output;
            if (!needs_server(engine, *d) && reads && !text_only) chosen.push_back(d);
        }
        return chosen;
    }
    for (const std::string& id : options.indicators) {
        const Declaration* d = &find_declaration(engine, id);
        if (std::find(chosen.begin(), chosen.end(), d) != chosen.end())
            throw UsageError("indicator " + d->identifier() + " is named twice");
        if (engine.module_of(*d)->traits.status_is_output)
            throw UsageError(d->identifier() + " shows a text, not series: run it alone");
        chosen.push_back(d);
    }
    return chosen;
}

// The --param assignments of each chosen indicator: "ID:NAME=VALUE" names its
// indicator (as the command matches identifiers).
std::vector<std::vector<std::string>> assignments_by_indicator(Engine& engine,
                                                               const std::vector<const Declaration*>& chosen,
                                                               const std::vector<std::string>& params) {
    std::vector<std::vector<std::string>> by_indicator(chosen.size());
    for (const std::string& assignment : params) {
        const std::size_t colon = assignment.find(':');
        if (colon == std::string::npos || colon > assignment.find('='))
            throw UsageError("--param \"" + assignment + "\": with several indicators, write ID:NAME=VALUE");
        const Declaration& d = find_declaration(engine, assignment.substr(0, colon));
        const auto at = std::find(chosen.begin(), chosen.end(), &d);
        if (at == chosen.end()) throw UsageError("--param \"" + assignment + "\": " + d.identifier() + " is not run");
        by_indicator[static_cast<std::size_t>(at - chosen.begin())].push_back(assignment.substr(colon + 1));
    }
    return by_indicator;
}

// One indicator of a run of several, computed in an engine of its own.
struct Job {
    std::unique_ptr<Engine> engine;
    const Declaration* declaration = nullptr;
    std::optional<ParameterSet> parameters;  // set once the declaration is known
    CreateOptions create;
    std::shared_ptr<PriceData> fed;
    HostedInstance* instance = nullptr;
    bool complete = true, waited = false;
    std::exception_ptr failure;
};

void run_job(Job& job, const PriceData& data, const RunOptions& options) {
    try {
        job.instance = &job.engine->create(job.fed, *job.parameters, job.create);
        BackgroundWait settle(job.engine->loop(), *job.instance, options.timeout);
        if (!job.instance->stopped()) {
            if (options.stream) replay(*job.instance, *job.fed, data, settle);
            else if (job.instance->recalculate()) settle();
        }
        job.complete = settle.complete();
        job.waited = settle.waited();
    } catch (...) {
        job.failure = std::current_exception();
    }
}

// Several indicators over one read of the data, each on the next free one of
// `jobs` threads (they share only the data, which none of them changes), then
// printed side by side.
int several_command(const RunOptions& options) {
    if (options.follow) throw UsageError("--follow takes one indicator");
    Concealer conceal;
    Progress progress(options.progress);
    std::shared_ptr<PriceData> data = load_data(options, progress);
    Engine lookup;
    const std::vector<const Declaration*> chosen = chosen_indicators(lookup, options, *data);
    const auto assignments = assignments_by_indicator(lookup, chosen, options.params);

    std::vector<Job> jobs(chosen.size());
    bool reads_history = false;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        Job& job = jobs[i];
        job.engine = std::make_unique<Engine>();
        set_services(*job.engine, options, conceal);
        // The same module, declared by this job's engine.
        job.declaration = job.engine->find(chosen[i]->identifier());
        RunOptions own = options;
        own.params = assignments[i];
        job.parameters.emplace(parameters_of(*job.declaration, own, job.create));
        job.fed = options.stream ? live_copy_of(*data) : data;
        if (auto bar_size = history_bar_size(*job.parameters); bar_size && !options.history_file.empty()) {
            job.engine->add_reference_history(load_history(options.history_file, *data, *bar_size, options.day_offset,
                                                           options.week_offset));
            reads_history = true;
        }
    }
    if (!options.history_file.empty() && !reads_history)
        throw UsageError("--history: none of these indicators reads a reference history");
    const std::size_t threads = std::min<std::size_t>(thread_count(options), jobs.size());
    progress.step("computing " + std::to_string(jobs.size()) + " indicators", jobs.size(), "indicators");
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < jobs.size();) {
                run_job(jobs[i], *data, options);
                progress.add(1);
            }
        });
    for (std::thread& w : workers) w.join();
    for (const Job& job : jobs)
        if (job.failure) std::rethrow_exception(job.failure);

    std::vector<const HostedInstance*> instances;
    std::vector<Computed> computed;
    for (const Job& job : jobs) {
        instances.push_back(job.instance);
        computed.push_back(Computed{job.instance, job.complete});
    }
    std::uint64_t lines = 0;
    for (const HostedInstance* instance : instances) lines = std::max(lines, csv_lines(*instance, *data));
    const WriteStep step{"writing the " + options.format, options.format == "csv"};
    write_counted(progress, step, lines, [&](std::ostream& out) {
        if (options.format == "json") write_json(out, computed, *data, conceal);
        else write_csv(out, instances, *data, options.colors, conceal, thread_count(options));
    });
    progress.finish();
    int status = 0;
    for (const Job& job : jobs) {
        if (step.rows) say_where_objects_are(*job.instance, *job.declaration, conceal);
        const int own = finish(*job.instance, *job.declaration, job.complete, job.waited, options, conceal);
        if (status == 0) status = own;
    }
    return status;
}

int run_command(const RunOptions& options) {
    if (options.indicators.size() > 1 || options.indicators.front() == "all") return several_command(options);
    if (options.follow) {
        Concealer conceal;
        return follow_command(options, conceal, std::cout);
    }
    return compute_command(options, [&](std::ostream& out, const HostedInstance& instance, const PriceData& data,
                                        bool complete, const Concealer& conceal) {
        // Streamed as it is written: the output is never held whole.
        if (options.format == "json") write_json(out, instance, data, complete, conceal);
        else if (instance.module().traits.status_is_output) out << conceal(instance.status()) << '\n';
        // One indicator's rows are formatted on one thread unless --jobs says more:
        // its few columns gain less from threads than they cost on a busy machine.
        else write_csv(out, instance, data, options.colors, conceal, options.jobs > 0 ? options.jobs : 1);
    }, options.format == "json", WriteStep{"writing the " + options.format, options.format == "csv"});
}

// The page's file by default: the identifier in lower case, other characters as "_".
std::string default_chart_file(const std::string& identifier) {
    std::string name;
    for (unsigned char ch : identifier) name += std::isalnum(ch) ? static_cast<char>(std::tolower(ch)) : '_';
    return name + ".html";
}

int chart_command(RunOptions options) {
    if (!chart_available())
        throw UsageError("this build has no charting library: run scripts/setup, then configure and build again");
    if (options.out.empty())
        options.out = default_chart_file(find_declaration(Engine(), options.indicator).identifier());
    return compute_command(options, [&](std::ostream& out, const HostedInstance& instance, const PriceData& data,
                                        bool complete, const Concealer& conceal) {
        std::ostringstream page;
        write_chart(page, instance, data, complete, conceal);
        if (options.out == "-") {
            out << page.str();
            return;
        }
        std::ofstream file(options.out, std::ios::binary);
        if (!(file << page.str()) || !file.flush())
            throw UsageError("cannot write the chart to \"" + options.out + "\"");
        out << options.out << '\n';
    }, true, WriteStep{"writing " + options.out, false, options.out == "-"});
}

// Serves the chart page of the instance on a local port until interrupted;
// with --follow, updated in place as the feed's rows arrive.
int serve_command(RunOptions options) {
    if (!chart_available())
        throw UsageError("this build has no charting library: run scripts/setup, then configure and build again");
    // SIGINT and SIGTERM end the server: blocked before any thread starts, so
    // that every thread leaves them to this descriptor.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int interrupt = signalfd(-1, &signals, SFD_CLOEXEC);
    if (interrupt < 0) throw std::runtime_error("cannot wait for signals");
    auto wait_for_interrupt = [&] {
        pollfd wait{interrupt, POLLIN, 0};
        while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
        }
    };

    std::mutex state;
    Concealer conceal;
    LivePage page(state, conceal);
    const int port = page.start(options.host, options.port);
    if (port < 0)
        throw UsageError("cannot listen on " + options.host + ":" + std::to_string(options.port) +
                         " (in use, or not an address of this machine)");
    const std::string shown_host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
    std::cout << "http://" << shown_host << ":" << port << "/" << std::endl;

    int status = 0;
    if (options.follow) {
        // The page needs every row's prices, which the JSON rows carry.
        options.format = "json";
        std::ostream quiet(nullptr);
        status = follow_command(options, conceal, quiet, &page, FollowHooks{&state, interrupt});
        // A feed whose header cannot be read leaves nothing to show.
        if (status == kExitInput) {
            page.stop();
            ::close(interrupt);
            return status;
        }
    } else {
        status = compute_command(options, [&](std::ostream&, const HostedInstance& instance, const PriceData& data,
                                              bool complete, const Concealer& computed) {
            page.show(instance, data, complete, computed);
        }, true, WriteStep{});
    }
    wait_for_interrupt();
    page.stop();
    ::close(interrupt);
    return status;
}

// A finite number above 0; CLI11's own check lets NaN through and words its
// bound as the largest double.
CLI::Validator above_zero() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double value = 0;
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
                !(value > 0))
                return "must be a number above 0, not \"" + text + "\"";
            return "";
        },
        "above 0");
}

// The options of run that say what to compute over which data (chart takes them too).
void add_compute_options(CLI::App& cmd, RunOptions& run) {
    cmd.add_option("--data", run.data_file, "CSV file of bars or ticks (default: the embedded sample)");
    cmd.add_option("--param", run.params, "Parameter value NAME=VALUE (repeatable)");
    cmd.add_flag("--stream", run.stream, "Replay the data as a live feed, bar by bar");
    cmd.add_option("--name", run.source.name, "Name of the source (default: the file name)");
    cmd.add_option("--instrument", run.source.instrument, "Instrument (default: the source name)");
    cmd.add_option("--bar-size", run.source.bar_size,
                   "Bar size code: " + std::string(bar_size_codes_text()) + " (default: the most common step between the dates)");
    cmd.add_option("--pip-size", run.source.pip_size, "Pip size (default: from the precision)")
        ->check(above_zero());
    cmd.add_option("--precision", run.source.precision, "Decimals of the prices (default: as written)")
        ->check(CLI::Range(0, 15));
    std::vector<std::string> component_names;
    for (const auto& [name, component] : price_components()) component_names.push_back(name);
    cmd.add_option("--price", run.price, "Bar price a single-series indicator reads (default: close)")
        ->check(CLI::IsMember(component_names));
    cmd.add_option("--property", run.properties, "Trading property NAME=VALUE (repeatable)");
    cmd.add_option("--tz", run.zone, "Time zone of the data's dates (IANA name, default UTC)");
    cmd.add_option("--trading-day-offset", run.day_offset,
                   "Hours after midnight the trading day begins, -23 to 23 (-7: at 17:00 the day before)")
        ->check(CLI::Range(-23, 23));
    cmd.add_option("--trading-week-offset", run.week_offset,
                   "Days after Monday the trading week begins, -6 to 6 (-1: Sunday)")
        ->check(CLI::Range(-6, 6));
    cmd.add_option("--timeout", run.timeout, "Seconds to wait for server data (default 30)")
        ->check(above_zero());
    cmd.add_option("--history", run.history_file,
                   "CSV file of the reference history's bars (default: built from the data's own bars)");
    cmd.add_option("--now", run.now, "The date the indicator takes as now (default: the system clock)");
    cmd.add_flag("--progress", run.progress,
                 "Show the progress on stderr even when it is not a terminal (a terminal shows it past about 2 s)");
}

// Following a live feed.
void add_follow_options(CLI::App& cmd, RunOptions& run) {
    auto* follow = cmd.add_flag("--follow", run.follow,
                                "Read rows from standard input (or --data) as they arrive and print each change");
    follow->excludes("--stream");
    cmd.add_option("--ticks-to", run.ticks_to, "With --follow: rows are ticks, gathered into bars of this size")
        ->needs(follow)
        ->excludes("--bar-size");
    cmd.add_option("--by", run.by,
                   "With --follow: one instance per value of this column (an instrument, say), each row printed "
                   "with that value first")
        ->needs(follow);
}

int main_with(int argc, char** argv) {
    CLI::App app{"barwise: technical-analysis indicators computed bar by bar"};
    app.require_subcommand(1);

    app.add_subcommand("list", "List every indicator: identifier, name, group, placement, source");

    std::string describe_id;
    auto* describe = app.add_subcommand("describe", "Show an indicator's parameters and output series");
    describe->add_option("ID", describe_id, "Indicator identifier")->required();

    RunOptions run;
    auto* run_cmd = app.add_subcommand("run", "Compute an indicator and print its series");
    run_cmd->add_option("ID", run.indicators, "Indicator identifiers (exact, else any case); all: every one")
        ->required();
    run_cmd
        ->add_option("--jobs", run.jobs,
                     "Threads, 1 to 1024: reading the file's rows (at most " + std::to_string(kMaxReadingThreads) +
                         " of them), computing several indicators, formatting the CSV rows (default: one per core; "
                         "one formatting the rows of a single indicator)")
        ->check(CLI::Range(1, 1024));
    add_compute_options(*run_cmd, run);
    run_cmd->add_option("--format", run.format, "Output format (default: csv)")->check(CLI::IsMember({"csv", "json"}));
    run_cmd->add_flag("--colors", run.colors, "Add an ID.color column per series with per-period colours");
    add_follow_options(*run_cmd, run);

    RunOptions chart;
    auto* chart_cmd = app.add_subcommand("chart", "Draw an indicator over its prices in an HTML page");
    chart_cmd->add_option("ID", chart.indicator, "Indicator identifier (exact, else any case)")->required();
    add_compute_options(*chart_cmd, chart);
    chart_cmd->add_option("--out", chart.out, "The page's file (default: ID.html; - for standard output)");

    RunOptions serve;
    auto* serve_cmd = app.add_subcommand("serve", "Serve the chart page on a local port, live with --follow");
    serve_cmd->add_option("ID", serve.indicator, "Indicator identifier (exact, else any case)")->required();
    add_compute_options(*serve_cmd, serve);
    add_follow_options(*serve_cmd, serve);
    serve_cmd->add_option("--port", serve.port, "Port to listen on (default 8080; 0: any free one)")
        ->check(CLI::Range(0, 65535));
    serve_cmd->add_option("--host", serve.host, "Address to listen on (default 127.0.0.1, this machine only)");

    app.set_version_flag("--version", "barwise " BARWISE_VERSION);

    // The command is named first; CLI11 would take a word it does not know for
    // a stray argument and only say that a command is required.
    std::vector<std::string> commands;
    for (const CLI::App* command : app.get_subcommands({})) commands.push_back(command->get_name());
    const std::string list = joined_with_or(commands);
    if (argc < 2) throw UsageError("a command is required: " + list + " (barwise --help tells more)");
    const std::string first = argv[1];
    if (first.empty() || (first[0] != '-' && std::find(commands.begin(), commands.end(), first) == commands.end())) {
        const std::vector<std::string> near = near_words(first, commands);
        throw UsageError("no command \"" + first + "\"" + (near.empty() ? "" : "; did you mean " + near.front() + "?") +
                         " (the commands: " + list + ")");
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int status = app.exit(e);
        return status == 0 ? 0 : kExitInput;
    }

    if (app.got_subcommand("list")) return list_command();
    if (app.got_subcommand("describe")) return describe_command(describe_id);
    if (app.got_subcommand("chart")) return chart_command(chart);
    if (app.got_subcommand("serve")) return serve_command(serve);
    run.indicator = run.indicators.front();
    return run_command(run);
}

}  // namespace
}  // namespace barwise::cli

int main(int argc, char** argv) {
    using namespace barwise;
    std::ios::sync_with_stdio(false);
    auto failed = [](const std::exception& e, int status) {
        std::cerr << "barwise: " << one_line(e.what()) << '\n';
        return status;
    };
    try {
        return cli::main_with(argc, argv);
    } catch (const InputError& e) {
        return failed(e, cli::kExitInput);
    } catch (const UsageError& e) {
        return failed(e, cli::kExitInput);
    } catch (const Stop& e) {
        // The engine refuses an indicator the data cannot feed, or a parameter it cannot take.
        return failed(e, cli::kExitInput);
    } catch (const std::exception& e) {
        return failed(e, cli::kExitStopped);
    }
}
