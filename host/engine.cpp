/*
 * Runs indicator modules over price data and keeps track of which periods are computed. Engine
 * builds the root instances and owns them; a HostedInstance owns its module's object, the outputs
 * it creates and the instances nested in it. The host creates an instance, recalculates it, then
 * reports new periods or a changed newest one, and collects what was written with take_changes().
 * The mark valid_to_ holds the last period computed: invalidation lowers it across the tree, and
 * catch_up() fills the gap. Preparation, updates and timer callbacks run inside guarded(), where a
 * failure stops the instance; recompute requests gather in the root.
 */
#include "host/engine.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "host/registry.h"

namespace barwise {

namespace {

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal takes no end for b and would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        // The casts matter: std::tolower is undefined for a negative char.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

const Series& component_of(const PriceData& data, PriceComponent component) {
    switch (component) {
        case PriceComponent::Open: return data.open();
        case PriceComponent::High: return data.high();
        case PriceComponent::Low: return data.low();
        case PriceComponent::Close: return data.close();
        case PriceComponent::Median: return data.median();
        case PriceComponent::Typical: return data.typical();
        case PriceComponent::Volume: return data.volume();
    }
    // A component without a case above falls back to the close.
    return data.close();
}

}  // namespace

// The component counts only for bar data under a declaration that does not ask for bars; tick data
// has its one series, and a bar source hands over the whole bar.
PriceSource source_for(const Declaration& declaration, const PriceData& data, PriceComponent component) {
    if (data.kind() == SourceKind::Tick) {
        if (declaration.required_source() == SourceKind::Bar && !declaration.accepts_any_source())
            throw Stop(declaration.identifier() + " needs a bar source (open, high, low, close)");
        return PriceSource(data, data.tick());
    }
    if (declaration.required_source() == SourceKind::Bar) return PriceSource(data);
    return PriceSource(data, component_of(data, component));
}

// ---------------------------------------------------------------- HostedInstance

HostedInstance::HostedInstance(Engine& engine, const Module& module, const Declaration& declaration,
                               PriceSource source, ParameterSet parameters,
                               std::shared_ptr<const PriceData> keep_alive, HostedInstance* owner)
    : engine_(&engine),
      module_(&module),
      declaration_(&declaration),
      source_(source),
      parameters_(std::move(parameters)),
      keep_alive_(std::move(keep_alive)),
      owner_(owner),
      root_(owner ? &owner->root() : this),
      impl_(module.create()) {
    // Bound before the module's object is used for anything else, so that it can reach this
    // instance from its first call on.
    impl_->bind(*this);
    instance_ = impl_.get();
    // A module without a range function of its own gets a loop over Update, in ascending order
    // since a period may build on the one before. Callers need not tell the two cases apart.
    update_periods_ = module.update_periods ? module.update_periods : [](Instance& in, int first, int last, UpdateMode mode) {
        for (int p = first; p <= last; ++p) in.Update(p, mode);
    };
    update_period_ = module.update_period ? module.update_period
                                          : [](Instance& in, int period, UpdateMode mode) { in.Update(period, mode); };
}

HostedInstance::~HostedInstance() { release(); }

const std::string& HostedInstance::identifier() const { return declaration_->identifier(); }

// The first stop wins: a later one changes neither the message nor the mark. The instance stays in
// place, and its timers end here.
void HostedInstance::stop(const std::string& message) {
    if (stopped_) return;
    stopped_ = true;
    valid_to_ = kStoppedMark;
    stop_message_ = message;
    engine_->loop_.stop_timers_of(this);
}

// Runs f unless the instance has stopped, and turns an exception into a stop. The result is read
// from stopped_ rather than from whether f threw, since f may also call stop() and return
// normally.
template <class F>
bool HostedInstance::guarded(F&& f) {
    if (stopped_) return false;
    try {
        f();
    } catch (...) {
        stop_on_current_exception();
    }
    return !stopped_;
}

// Call this from a catch block only: the bare throw rethrows the exception being handled, and
// without one it ends the program. The variant case stands before std::exception, its base class,
// which would otherwise catch it and lose the clearer message.
void HostedInstance::stop_on_current_exception() {
    try {
        throw;
    } catch (const Stop& failure) {
        stop(failure.what());
    } catch (const std::bad_variant_access&) {
        stop(identifier() + ": a parameter was read as the wrong kind");
    } catch (const std::exception& failure) {
        stop(failure.what());
    }
}

void HostedInstance::prepare(bool only_name) {
    guarded([&] { impl_->Prepare(only_name); });
}

// A positive extent makes room beyond the newest period, a negative one takes none away: with 100
// periods, an extent of 26 gives 126 and one of -26 gives 100.
int HostedInstance::series_size(int extent) const { return source_.size() + std::max(extent, 0); }

void HostedInstance::grow() {
    for (HostedInstance* in : tree().instances) {
        for (auto& s : in->outputs_) s->resize(in->series_size(s->extent()));
        for (auto& s : in->internals_) s->resize(in->series_size(s->extent()));
        for (auto& m : in->markers_) m->resize(in->source_.size());
    }
}

// Marks only ever go down here: for period 50, a mark of 99 becomes 49, while one of 30 stays,
// because that instance is further behind already. Nothing is computed yet.
void HostedInstance::invalidate_from(int period) {
    const Tree& flat = tree();
    for (HostedInstance* in : flat.instances) in->valid_to_ = std::min(in->valid_to_, period - 1);
    for (OutputSeries* s : flat.outputs) s->clear_breaks_from(period);
}

void HostedInstance::rebuild_tree() {
    tree_ = Tree{};
    add_to_tree(tree_);
    tree_.stale = false;
}

void HostedInstance::add_to_tree(Tree& flat) {
    // This instance must stay first in its own tree: last_period_changed() and take_changes() skip
    // the first entry to reach the nested instances alone.
    flat.instances.push_back(this);
    for (auto& s : outputs_) flat.outputs.push_back(s.get());
    for (auto& s : internals_) flat.internals.push_back(s.get());
    for (auto& m : markers_) flat.markers.push_back(m.get());
    if (history_) flat.histories.push_back(history_.get());
    for (auto& n : nested_) n->add_to_tree(flat);
}

// Markers are reset on every call, whatever the flag and the module's traits say: the exemptions
// concern series values.
void HostedInstance::clear_values(bool values) {
    for (HostedInstance* in : tree().instances) {
        // A module that rewrites every period overwrites the previous values anyway.
        if (values && !in->module_->traits.rewrites_every_period) {
            for (auto& s : in->outputs_) s->reset_values();
            for (auto& s : in->internals_) s->reset_values();
        }
        for (auto& m : in->markers_) m->reset();
    }
}

void HostedInstance::record_everything() {
    const Tree& flat = tree();
    for (OutputSeries* s : flat.outputs) s->record_written(0, s->size() - 1);
    for (Series* s : flat.internals) s->record_written(0, s->size() - 1);
    // An output without periods passes 0 to -1, a range that add() ignores.
    for (TextMarkerOutput* m : flat.markers) m->written().add(0, m->size() - 1);
}

// Records ahead of a recompute what a module that rewrites every period is about to write. Other
// modules are left to their own writes, as a whole range would name periods they may not touch.
// For a recompute from 5, a series that starts at 20 and holds 100 periods records 20 to 99.
void HostedInstance::record_rewritten_from(int period) {
    for (HostedInstance* in : tree().instances) {
        if (!in->module_->traits.rewrites_every_period) continue;
        auto record = [period](Series& s) {
            // A series shifted in time is written elsewhere than at the period computed: its writes say where.
            if (s.extent() == 0) s.record_written(std::max(period, s.first_period()), s.size() - 1);
        };
        for (auto& s : in->outputs_) record(*s);
        for (auto& s : in->internals_) record(*s);
    }
}

// The mark moves after the module returns, so an exception leaves it where it was. An empty range
// leaves it alone too.
void HostedInstance::compute(int first, int last, UpdateMode mode) {
    if (last < first) return;
    update_periods_(*impl_, first, last, mode);
    valid_to_ = last;
}

// Brings the instance up to the asked period. For a stopped one it throws the stop message again,
// so that a caller running inside guarded() stops for the same reason.
void HostedInstance::catch_up(int period, UpdateMode mode) {
    if (stopped_) throw Stop(stop_message_);
    // Catch up on periods not yet computed, then compute the asked one in its mode.
    const int start = std::min(valid_to_ + 1, period);
    // With a mark of 7 and period 10 asked for, 8 and 9 are computed here and 10 below. For a
    // period at or before the mark the range is empty and that period alone is computed again.
    compute(start, period - 1, UpdateMode::FullRecalculation);
    update_period_(*impl_, period, mode);
    valid_to_ = period;
}

void HostedInstance::refresh_histories() {
    for (ReferenceHistory* h : tree().histories) h->refresh();
}

bool HostedInstance::recalculate() {
    // Histories are brought up to date before the module computes, since it may read them.
    refresh_histories();
    grow();
    // Series nothing has written since they were made hold no value already:
    // the first recalculation does not fill a million periods twice.
    clear_values(root().written_);
    // Set after clear_values() has read the old value; set earlier, it would make the first
    // recalculation reset series that are still untouched.
    root().written_ = true;
    // Drops every mark in the tree to -1, so that catch_up() on a nested instance starts at period
    // 0 again.
    invalidate_from(0);
    // Every period is computed again: recorded at once rather than write by write.
    record_everything();
    recalculated_ = true;
    guarded([&] { compute(0, source_.size() - 1, UpdateMode::FullRecalculation); });
    // A recompute asked for during the computation is run before the host gets its answer.
    run_recompute();
    return !stopped_;
}

// Computes the periods past the mark one by one: with a mark of 99 and 103 periods, 100, 101 and
// 102 each get a call in NewPeriod mode. Nested instances are not updated by this loop; their
// marks stay behind until catch_up().
bool HostedInstance::new_period() {
    root().written_ = true;
    refresh_histories();
    grow();
    const int newest = source_.size() - 1;
    guarded([&] {
        // Normally one period; a feed that appended several is caught up in order.
        for (int p = std::max(valid_to_ + 1, 0); p <= newest; ++p) compute(p, p, UpdateMode::NewPeriod);
    });
    run_recompute();
    return !stopped_;
}

// Expects new_period() or recalculate() to have dealt with earlier periods: it computes the newest
// one alone, then marks everything up to it as computed. The number of periods is unchanged, so
// nothing is resized.
bool HostedInstance::last_period_changed() {
    const int newest = source_.size() - 1;
    if (newest < 0) return !stopped_;
    root().written_ = true;
    refresh_histories();
    // invalidate_from(newest), except that this instance's own mark is not
    // lowered only to be raised again at once: nothing reads it in between.
    const Tree& flat = tree();
    for (auto n = flat.instances.begin() + 1; n < flat.instances.end(); ++n)
        (*n)->valid_to_ = std::min((*n)->valid_to_, newest - 1);
    for (OutputSeries* s : flat.outputs) s->clear_breaks_from(newest);
    guarded([&] {
        update_period_(*impl_, newest, UpdateMode::LastPeriodChange);
        valid_to_ = newest;
    });
    run_recompute();
    return !stopped_;
}

// Requests from anywhere in the tree meet in the root and merge into the earliest: 40 and then 12
// leave 12, and one recompute from there covers both. Negative periods become 0, because a
// negative value stands for no request.
void HostedInstance::request_recompute(int period) {
    HostedInstance& r = root();
    int p = std::max(period, 0);
    r.pending_recompute_ = r.pending_recompute_ < 0 ? p : std::min(r.pending_recompute_, p);
}

// Works on the whole tree below this instance, and goes round until a pass leaves no new request
// or the instance stops.
void HostedInstance::run_pending_recomputes() {
    while (pending_recompute_ >= 0 && !stopped_) {
        const int from = pending_recompute_;
        // Cleared before computing, not after, so that a request the module makes during this pass
        // survives and starts another one.
        pending_recompute_ = -1;
        invalidate_from(from);
        record_rewritten_from(from);
        guarded([&] { compute(from, source_.size() - 1, UpdateMode::FullRecalculation); });
    }
}

bool HostedInstance::recompute(int period) {
    root().written_ = true;
    request_recompute(period);
    run_recompute();
    return !stopped_;
}

// Hands over what was written since the last call and empties the records, so a second call right
// after it reports nothing new. Flags are read and lowered in one step by std::exchange.
Changes HostedInstance::take_changes() {
    Changes changes;
    changes.recalculated = std::exchange(recalculated_, false);
    changes.status = std::exchange(status_changed_, false);
    // One entry per output, even without runs: runs_of_series below finds a series' runs by the
    // index it has in outputs_.
    for (auto& s : outputs_) {
        changes.series.push_back(s->written().take());
        changes.bookmarks.push_back(s->take_bookmarks_written());
    }
    for (auto& m : markers_) changes.markers.push_back(m->written().take());
    // The groups draw output series or internal ones: the runs of each, taken once.
    std::vector<std::vector<PeriodRange>> internal_runs(internals_.size());
    // take() empties the record, so the runs are kept here for every group that draws the same
    // series.
    for (std::size_t i = 0; i < internals_.size(); ++i) internal_runs[i] = internals_[i]->written().take();
    // Finds a series by address, and gives null for one this instance does not own, which then
    // adds nothing to its group. The pointers stay good because neither vector grows from here on.
    auto runs_of_series = [&](const Series* s) -> const std::vector<PeriodRange>* {
        for (std::size_t i = 0; i < outputs_.size(); ++i)
            if (outputs_[i].get() == s) return &changes.series[i];
        for (std::size_t i = 0; i < internals_.size(); ++i)
            if (internals_[i].get() == s) return &internal_runs[i];
        return nullptr;
    };
    // Merges the runs of a group's series: an open written at 5 to 9 and a close at 8 to 12 give
    // one run, 5 to 12.
    auto runs_of = [&](std::initializer_list<const Series*> group) {
        std::vector<PeriodRange> runs;
        for (const Series* s : group)
            if (const auto* of = runs_of_series(s)) runs.insert(runs.end(), of->begin(), of->end());
        return joined(std::move(runs));
    };
    for (const CandleGroup& g : candles_) changes.candles.push_back(runs_of({g.open, g.high, g.low, g.close}));
    for (const ChannelGroup& g : channels_) changes.channels.push_back(runs_of({g.top, g.bottom}));
    for (const auto& [number, drawn] : line_changes_) (drawn ? changes.lines_drawn : changes.lines_removed).push_back(number);
    for (const auto& [number, drawn] : label_changes_)
        (drawn ? changes.labels_drawn : changes.labels_removed).push_back(number);
    line_changes_.clear();
    label_changes_.clear();
    // What nested instances wrote is theirs to read: their records start afresh too.
    const Tree& flat = tree();
    for (auto n = flat.instances.begin() + 1; n < flat.instances.end(); ++n) {
        for (auto& s : (*n)->outputs_) s->written().clear();
        for (auto& s : (*n)->internals_) s->written().clear();
        for (auto& m : (*n)->markers_) m->written().clear();
        (*n)->line_changes_.clear();
        (*n)->label_changes_.clear();
    }
    return changes;
}

// Passes a timer or a posted completion to the module, whose true answer counts as a request to
// redraw.
void HostedInstance::fire_timer(int cookie) {
    root().written_ = true;
    guarded([&] {
        if (impl_->AsyncOperationFinished(cookie, true, "")) ++redraws_;
    });
    // Run on the root, where requests are kept, even if this is a nested instance or the callback
    // has just stopped it.
    root().run_recompute();
}

// Takes effect once, so that remove(), the engine's destructor and the instance's own may all call
// it. A module that has stopped is not asked to release anything.
void HostedInstance::release() {
    if (released_) return;
    released_ = true;
    if (!stopped_) {
        try {
            impl_->ReleaseInstance();
        } catch (const std::exception&) {
            // Removal goes on whatever the module reports.
        }
    }
    // Timers end after the module's own release, so one that it starts there ends as well.
    engine_->loop_.stop_timers_of(this);
    for (auto& n : nested_) n->release();
}

// Stopped instances wait for nothing, their nested ones included.
bool HostedInstance::awaiting_data() const {
    if (stopped_) return false;
    // A pending recompute counts as waiting: the data may have arrived, but the values do not show
    // it yet.
    if (pending_recompute_ >= 0 || impl_->awaiting_data()) return true;
    for (const auto& n : nested_)
        if (n->awaiting_data()) return true;
    return false;
}

bool HostedInstance::created_anything() const {
    return !outputs_.empty() || !internals_.empty() || !markers_.empty() || !candles_.empty() ||
           !channels_.empty() || !nested_.empty() || timers_started_ > 0 || history_ || !lines_.empty() ||
           !labels_.empty();
}

// The main output is the one created first.
const OutputSeries& HostedInstance::main() const {
    if (outputs_.empty()) throw Stop(name_ + " has no output series");
    return *outputs_.front();
}

const OutputSeries& HostedInstance::output(std::string_view id) const {
    for (const auto& s : outputs_)
        if (s->identifier() == id) return *s;
    throw Stop(name_ + " has no output series \"" + std::string(id) + "\"");
}

const OutputSeries& HostedInstance::output(std::size_t index) const {
    if (index >= outputs_.size()) throw Stop(name_ + " has no output series number " + std::to_string(index));
    return *outputs_[index];
}

// The instance owns the series through a pointer, so the returned reference stays good when later
// outputs make the vector reallocate. The series is sized at once, before the first recalculation.
OutputSeries& HostedInstance::create_output(std::string id, DrawKind kind, std::string full_name,
                                            std::string label, Color color, int first_period, int extent) {
    outputs_.push_back(std::make_unique<OutputSeries>(std::move(id), kind, std::move(full_name), std::move(label),
                                                      color, first_period, extent));
    outputs_.back()->resize(series_size(extent));
    tree_changed();
    return *outputs_.back();
}

Series& HostedInstance::create_internal(int first_period, int extent) {
    // The number is the count before this series is added, so the first one is named with
    // ".internal0".
    internals_.push_back(std::make_unique<Series>(name_ + ".internal" + std::to_string(internals_.size()),
                                                  first_period, extent));
    internals_.back()->resize(series_size(extent));
    return *internals_.back();
}

TextMarkerOutput& HostedInstance::create_marker_output(MarkerStyle style, int first_period) {
    markers_.push_back(std::make_unique<TextMarkerOutput>(std::move(style), first_period));
    markers_.back()->resize(source_.size());
    return *markers_.back();
}

NestedIndicator& HostedInstance::create_nested(std::string_view id, const PriceSource& source,
                                               const std::vector<ParamValue>& positional) {
    const Declaration* declaration = engine_->find(id);
    // find() also accepts an identifier in other letter case; nesting does not, hence the second
    // comparison.
    if (!declaration || declaration->identifier() != id)
        throw Stop("no indicator \"" + std::string(id) + "\" to nest");
    ParameterSet parameters(*declaration);
    for (std::size_t i = 0; i < positional.size(); ++i) parameters.set_at(i, positional[i]);
    return create_nested(*declaration, source, parameters);
}

// Builds and prepares the nested instance before the owner takes it in, so one that fails is
// destroyed here and never joins the tree.
NestedIndicator& HostedInstance::create_nested(const Declaration& declaration, const PriceSource& source,
                                               const ParameterSet& parameters) {
    auto nested = engine_->instantiate(declaration, source, parameters, nullptr, this);
    nested->prepare(false);
    // prepare() keeps the exception to itself and leaves only a stopped instance, so the failure
    // is thrown anew for the owner to see.
    if (nested->stopped()) throw Stop(nested->stop_message());
    nested_.push_back(std::move(nested));
    tree_changed();
    return *nested_.back();
}

// Gives null also when the identifier matches in another letter case only, the same rule that
// create_nested() follows.
const Declaration* HostedInstance::find_indicator(std::string_view id) const {
    const Declaration* d = engine_->find(id);
    return d && d->identifier() == id ? d : nullptr;
}

Color HostedInstance::host_label_color() const { return engine_->label_color(); }

int HostedInstance::start_timer(int cookie, int seconds) {
    ++timers_started_;
    // The timer is registered under this instance, which is how stop() and release() end all of
    // its timers without knowing their numbers.
    return engine_->loop_.start_timer(cookie, seconds, [this](int c) { fire_timer(c); }, this);
}

void HostedInstance::stop_timer(int timer_id) { engine_->loop_.stop_timer(timer_id); }

std::function<void()> HostedInstance::timer_waker(int timer_id) { return engine_->loop_.waker(timer_id); }

void HostedInstance::trace(std::string_view line) {
    if (engine_->trace_) engine_->trace_(line);
}

bool HostedInstance::tracing() const { return static_cast<bool>(engine_->trace_); }

HostServices& HostedInstance::services() { return engine_->services_; }

// Instrument, bid and bar size must all match a history the engine holds. The search does not end
// at a match, so the last one wins; without a match, a null pointer is passed on.
const PriceSource& HostedInstance::request_history(const HistoryRequest& request) {
    std::shared_ptr<const PriceData> supplied;
    for (const auto& h : engine_->histories_)
        if (h->info().instrument == request.instrument && h->info().bid == request.bid &&
            h->info().bar_size == request.bar_size)
            supplied = h;
    const HostServices& s = engine_->services_;
    // An instance holds one history at a time: a second request replaces the first.
    history_ = std::make_unique<ReferenceHistory>(source_.data(), request, std::move(supplied),
                                                  s.trading_day_offset(), s.trading_week_offset());
    tree_changed();
    // The bars are at hand at once; the instance hears of them as of any
    // completion, from the event loop: loading, then ready.
    auto report = [this](int cookie) { fire_timer(cookie); };
    engine_->loop_.post(request.loading_cookie, report, this);
    engine_->loop_.post(request.loaded_cookie, report, this);
    return history_->source();
}

double HostedInstance::now() const { return engine_->now(); }

// ---------------------------------------------------------------- Engine

Engine::Engine(std::unique_ptr<Clock> clock) : Engine(std::move(clock), all_modules()) {}

Engine::Engine(std::unique_ptr<Clock> clock, const std::vector<const Module*>& modules) : loop_(std::move(clock)) {
    // The running instances are the root instances that have not stopped.
    // The trading server's time is the host's now: its fixed date, else its clock's.
    services_.set_server_clock([this] { return now(); });
    services_.set_running_instances([this] {
        std::vector<std::string> names;
        for (const auto& instance : instances_)
            if (!instance->stopped()) names.push_back(instance->name());
        return names;
    });
    for (const Module* module : modules) {
        auto declaration = std::make_unique<Declaration>(std::string(module->identifier), module->texts);
        module->Init(*declaration);
        // The list and the map hold the declaration's address, which does not change when
        // ownership moves into owned_declarations_ below.
        declaration_list_.push_back(declaration.get());
        modules_[declaration.get()] = module;
        owned_declarations_.push_back(std::move(declaration));
    }
}

Engine::~Engine() {
    // Released here, while the event loop and the services still exist; the instances' own
    // destructors then find the work done.
    for (auto& instance : instances_) instance->release();
}

double Engine::now() const { return services_.fixed_now().value_or(loop_.now_date()); }

// Exact matches are sought through the whole list first, so of two identifiers that differ in case
// alone each can be reached by its own spelling. Otherwise the module listed first wins.
const Declaration* Engine::find(std::string_view id) const {
    for (const Declaration* d : declaration_list_)
        if (d->identifier() == id) return d;
    for (const Declaration* d : declaration_list_)
        if (same_text_ignoring_case(d->identifier(), id)) return d;
    return nullptr;
}

// Looks up by address: an equal copy of a declaration is not found and gives null.
const Module* Engine::module_of(const Declaration& declaration) const {
    auto it = modules_.find(&declaration);
    return it == modules_.end() ? nullptr : it->second;
}

// Only builds the instance. The caller takes ownership and calls prepare().
std::unique_ptr<HostedInstance> Engine::instantiate(const Declaration& declaration, PriceSource source,
                                                    ParameterSet parameters, std::shared_ptr<const PriceData> keep,
                                                    HostedInstance* owner) {
    const Module* module = module_of(declaration);
    if (!module) throw Stop("no module declares " + declaration.identifier());
    return std::make_unique<HostedInstance>(*this, *module, declaration, source, std::move(parameters),
                                            std::move(keep), owner);
}

// The instance shares ownership of the data, so the caller may let go of it. An instance that
// stops while being prepared is still kept and returned, so check stopped() afterwards; a source
// that does not fit throws before anything is added.
HostedInstance& Engine::create(std::shared_ptr<const PriceData> data, const ParameterSet& parameters,
                               CreateOptions options) {
    const Declaration& declaration = parameters.declaration();
    PriceSource source = source_for(declaration, *data, options.component);
    instances_.push_back(instantiate(declaration, source, parameters, data, nullptr));
    HostedInstance& instance = *instances_.back();
    instance.prepare(options.only_name);
    return instance;
}

// Takes the identifier in any letter case, unlike nesting.
HostedInstance& Engine::create(std::string_view id, std::shared_ptr<const PriceData> data,
                               const std::map<std::string, ParamValue>& values, CreateOptions options) {
    const Declaration* declaration = find(id);
    if (!declaration) throw Stop("no indicator \"" + std::string(id) + "\"");
    ParameterSet parameters(*declaration);
    for (const auto& [name, value] : values) parameters.set(name, value);
    return create(std::move(data), parameters, options);
}

// Destroys the instance: the reference passed in must not be used afterwards.
void Engine::remove(HostedInstance& instance) {
    instance.release();
    std::erase_if(instances_, [&](const auto& p) { return p.get() == &instance; });
}

}  // namespace barwise
