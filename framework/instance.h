#pragma once

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chart_objects.h"
#include "framework/declaration.h"
#include "framework/failure.h"
#include "framework/markers.h"
#include "framework/price_source.h"
#include "framework/run_output.h"
#include "framework/series.h"

namespace barwise {

enum class UpdateMode { FullRecalculation, NewPeriod, LastPeriodChange };

class HostServices;

class Instance;

// What a module offers the owners that nest it: its line (the series it
// writes, its running state and its step, the averages' in
// framework/average_lines.h), for an owner's UpdateRange to run inside the
// owner's own loop (NestedLine).
template <class Line>
class OffersLine {
public:
    virtual Line& line() = 0;

protected:
    ~OffersLine() = default;
};

// A nested instance as its owner sees it.
class NestedIndicator {
public:
    virtual ~NestedIndicator() = default;
    // Brings the nested instance up to date to period p in the given mode:
    // periods it has not computed yet are computed first, in order.
    void update(int period, UpdateMode mode);
    // The same for each period from first to last in order, as an owner's
    // UpdateRange does: in a full recalculation, one run of the nested
    // instance's own UpdateRange rather than a call per period.
    void update_range(int first, int last, UpdateMode mode);
    // The line of the nested instance, when its module offers one of this
    // kind (OffersLine); else a Stop.
    template <class Line>
    Line& offered() const;
    // For an owner that computes the nested instance's periods from first on
    // itself (NestedLine): the periods before first are computed first, and a
    // stopped instance stops the owner as update does; then the owner's run,
    // after which the nested instance is up to date to last.
    void before_run(int first) {
        if (valid_to_ < first - 1) update(first - 1, UpdateMode::FullRecalculation);
    }
    void ran_to(int last) { valid_to_ = last; }

    // The first output series its module created.
    virtual const OutputSeries& main() const = 0;
    // By identifier (a Stop when there is none) or by creation order.
    virtual const OutputSeries& output(std::string_view identifier) const = 0;
    virtual const OutputSeries& output(std::size_t index) const = 0;
    virtual std::size_t output_count() const = 0;

protected:
    // The host's side of update: stopped instances, periods still to compute first.
    virtual void catch_up(int period, UpdateMode mode) = 0;

    Instance* instance_ = nullptr;  // set by the host
    // Instance::Update of instance_ through its final class, set by the host.
    void (*update_period_)(Instance&, int period, UpdateMode) = nullptr;
    // The newest period computed with the current inputs; kStoppedMark once
    // stopped, so that the usual case of update tests one number.
    int valid_to_ = -1;
    bool stopped_ = false;
    static constexpr int kStoppedMark = std::numeric_limits<int>::min() / 2;
};

// What the host offers an instance; implemented by the engine.
class InstanceContext {
public:
    virtual ~InstanceContext() = default;
    virtual const PriceSource& source() const = 0;
    virtual const ParameterSet& parameters() const = 0;
    virtual const std::string& identifier() const = 0;
    virtual const TextTable* texts() const = 0;
    virtual void set_name(std::string name) = 0;
    virtual const std::string& name() const = 0;
    virtual OutputSeries& create_output(std::string identifier, DrawKind kind, std::string full_name,
                                        std::string label, Color color, int first_period, int extent) = 0;
    virtual Series& create_internal(int first_period, int extent) = 0;
    virtual TextMarkerOutput& create_marker_output(MarkerStyle style, int first_period) = 0;
    virtual void create_candle_group(CandleGroup group) = 0;
    virtual void create_channel_group(ChannelGroup group) = 0;
    virtual NestedIndicator& create_nested(std::string_view identifier, const PriceSource& source,
                                           const std::vector<ParamValue>& positional) = 0;
    virtual NestedIndicator& create_nested(const Declaration& declaration, const PriceSource& source,
                                           const ParameterSet& parameters) = 0;
    virtual const Declaration* find_indicator(std::string_view identifier) const = 0;
    virtual void request_recompute(int period) = 0;
    virtual Color host_label_color() const = 0;
    virtual void set_status(std::string text) = 0;
    virtual int start_timer(int cookie, int seconds) = 0;
    virtual void stop_timer(int timer_id) = 0;
    // A callable any thread may call, at any time, to have a timer fire at once.
    virtual std::function<void()> timer_waker(int timer_id) {
        (void)timer_id;
        return {};
    }
    virtual void trace(std::string_view line) = 0;
    // Whether the host keeps trace lines: a module need not build them otherwise.
    virtual bool tracing() const { return true; }
    virtual HostServices& services() = 0;

    // Bars of another size, kept current by the host (see HistoryRequest);
    // the source stays valid as long as the instance.
    virtual const PriceSource& request_history(const HistoryRequest& request) = 0;
    // Chart lines and chart labels, numbered by the instance (two separate
    // numberings): drawing a number again redraws it.
    virtual void draw_chart_line(int number, ChartLine line) = 0;
    virtual void remove_chart_line(int number) = 0;
    virtual void draw_chart_label(int number, ChartLabel label) = 0;
    virtual void remove_chart_label(int number) = 0;
    // The current date, an OLE date.
    virtual double now() const = 0;
};

// An indicator instance: what every module implements. Prepare reads the
// parameters and the source, checks, names the instance and creates its
// series and nested instances (it writes no values: the host takes fresh
// series to hold none); Update computes one period.
class Instance {
public:
    virtual ~Instance() = default;

    virtual void Prepare(bool only_name) = 0;
    virtual void Update(int period, UpdateMode mode) = 0;
    // A host timer fired or a host operation changed state; true asks for a redraw.
    virtual bool AsyncOperationFinished(int cookie, bool success, const std::string& message) {
        (void)cookie, (void)success, (void)message;
        return false;
    }
    virtual void ReleaseInstance() {}
    // True while the instance waits for data it loads in the background and
    // will recompute with; a batch run keeps the event loop going until it is false.
    virtual bool awaiting_data() const { return false; }

    void bind(InstanceContext& context) { context_ = &context; }

protected:
    const PriceSource& source() const { return context_->source(); }
    // The series a tick-source reader uses: the source itself, or the close of a bar source.
    const Series& price() const { return context_->source().tick(); }

    int param_int(std::string_view id) const { return std::get<int>(context_->parameters().value(id)); }
    double param_real(std::string_view id) const { return std::get<double>(context_->parameters().value(id)); }
    bool param_bool(std::string_view id) const { return std::get<bool>(context_->parameters().value(id)); }
    const std::string& param_text(std::string_view id) const {
        return std::get<std::string>(context_->parameters().value(id));
    }
    Color param_color(std::string_view id) const { return std::get<Color>(context_->parameters().value(id)); }
    const ParameterSet& parameters() const { return context_->parameters(); }

    const std::string& identifier() const { return context_->identifier(); }
    void set_name(std::string name) { context_->set_name(std::move(name)); }
    const std::string& name() const { return context_->name(); }

    OutputSeries& create_output(std::string identifier, DrawKind kind, std::string full_name, std::string label,
                                Color color, int first_period, int extent = 0) {
        return context_->create_output(std::move(identifier), kind, std::move(full_name), std::move(label), color,
                                       first_period, extent);
    }
    // An output series drawn with a declared style triplet: its colour, width and line style.
    OutputSeries& create_styled_output(std::string identifier, DrawKind kind, std::string full_name,
                                       std::string label, const StyleIds& style, int first_period, int extent = 0);
    Series& create_internal(int first_period, int extent = 0) {
        return context_->create_internal(first_period, extent);
    }
    TextMarkerOutput& create_marker_output(MarkerStyle style, int first_period) {
        return context_->create_marker_output(std::move(style), first_period);
    }
    void create_candle_group(CandleGroup group) { context_->create_candle_group(std::move(group)); }
    void create_channel_group(ChannelGroup group) { context_->create_channel_group(std::move(group)); }

    NestedIndicator& create_nested(std::string_view id, const PriceSource& over,
                                   const std::vector<ParamValue>& positional = {}) {
        return context_->create_nested(id, over, positional);
    }
    // Over one series, which the nested instance sees as its tick source.
    NestedIndicator& create_nested(std::string_view id, const Series& over,
                                   const std::vector<ParamValue>& positional = {}) {
        return context_->create_nested(id, PriceSource(source().data(), over), positional);
    }
    NestedIndicator& create_nested(const Declaration& declaration, const PriceSource& over,
                                   const ParameterSet& parameters) {
        return context_->create_nested(declaration, over, parameters);
    }
    const Declaration* find_indicator(std::string_view id) const { return context_->find_indicator(id); }

    void request_recompute(int period) { context_->request_recompute(period); }
    Color host_label_color() const { return context_->host_label_color(); }
    void set_status(std::string text) { context_->set_status(std::move(text)); }
    int start_timer(int cookie, int seconds) { return context_->start_timer(cookie, seconds); }
    void stop_timer(int timer_id) { context_->stop_timer(timer_id); }
    // For a background operation to call when it ends: its poll timer fires at once.
    std::function<void()> timer_waker(int timer_id) { return context_->timer_waker(timer_id); }
    void trace(std::string_view line) { context_->trace(line); }
    bool tracing() const { return context_->tracing(); }
    HostServices& services() { return context_->services(); }

    const PriceSource& request_history(const HistoryRequest& request) { return context_->request_history(request); }
    void draw_chart_line(int number, ChartLine line) { context_->draw_chart_line(number, std::move(line)); }
    void remove_chart_line(int number) { context_->remove_chart_line(number); }
    void draw_chart_label(int number, ChartLabel label) { context_->draw_chart_label(number, std::move(label)); }
    void remove_chart_label(int number) { context_->remove_chart_label(number); }
    double now() const { return context_->now(); }

    std::string text(std::string_view key) const { return lookup_text(context_->texts(), key); }
    // Stops the instance with a message.
    [[noreturn]] void fail(const std::string& message) const { throw Stop(message); }
    // Stops the instance with the text of a resource key.
    [[noreturn]] void fail_with(std::string_view key) const { throw Stop(text(key)); }

    InstanceContext& context() { return *context_; }

private:
    InstanceContext* context_ = nullptr;
};

template <class Line>
Line& NestedIndicator::offered() const {
    auto* offers = dynamic_cast<OffersLine<Line>*>(instance_);
    if (!offers) throw Stop("a nested instance offers no line of the kind its owner runs");
    return offers->line();
}

// A nested instance whose line (OffersLine) its owner runs inside its own
// loop: a full recalculation then passes over the periods once, writing the
// nested instance's input and the nested instance's own series in the same
// loop, and leaves the nested instance as up to date as if it had computed
// those periods itself. One period by itself goes through the nested instance
// as before (update).
template <class Line>
class NestedLine {
public:
    NestedLine() = default;
    explicit NestedLine(NestedIndicator& nested) : nested_(&nested), line_(&nested.offered<Line>()) {}

    const OutputSeries& main() const { return nested_->main(); }
    const Line& line() const { return *line_; }
    void update(int period, UpdateMode mode) { nested_->update(period, mode); }

    // A run of the line from first, at or after its first period, to last
    // (none when last < first), once the nested instance has computed the
    // periods before it.
    typename Line::Run run(int first, int last) {
        nested_->before_run(std::min(first, last + 1));
        return line_->run(first, last);
    }
    // After the owner's loop: the line's state carried on, its outputs finished
    // together with those of the owner's loop (see finish(RunOutput&...)), the
    // nested instance up to date to last.
    template <class... Outputs>
    void finish(typename Line::Run& run, int last, Outputs&... outputs) {
        line_->finish(run, outputs...);
        nested_->ran_to(last);
    }

private:
    NestedIndicator* nested_ = nullptr;
    Line* line_ = nullptr;
};

inline void NestedIndicator::update(int period, UpdateMode mode) {
    // The usual case, the period right after the newest one computed, is one call.
    if (period == valid_to_ + 1) {
        update_period_(*instance_, period, mode);
        valid_to_ = period;
        return;
    }
    catch_up(period, mode);
}

inline void NestedIndicator::update_range(int first, int last, UpdateMode mode) {
    if (mode == UpdateMode::FullRecalculation) {
        // Catching up computes every period not computed yet as one run.
        if (last > first) catch_up(last, mode);
        else update(last, mode);
        return;
    }
    for (int p = first; p <= last; ++p) update(p, mode);
}

}  // namespace barwise
