#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/declaration.h"
#include "framework/host_services.h"
#include "framework/instance.h"
#include "framework/module.h"
#include "framework/price_source.h"
#include "host/changes.h"
#include "host/event_loop.h"
#include "host/reference_history.h"

namespace barwise {

class Engine;
class HostedInstance;

namespace detail {
// The instances, output series and histories of the tree below a root
// instance, flat, so that the bookkeeping of a newest-bar change is a few
// short loops rather than a walk of the tree; built again after anything is
// added anywhere in the tree.
struct InstanceTree {
    std::vector<HostedInstance*> instances;  // the root first, then the nested ones depth first
    std::vector<OutputSeries*> outputs;
    std::vector<Series*> internals;
    std::vector<TextMarkerOutput*> markers;
    std::vector<ReferenceHistory*> histories;
    bool stale = true;
};
}  // namespace detail

// Which bar component a tick-source indicator reads when it runs over bars.
enum class PriceComponent { Open, High, Low, Close, Median, Typical, Volume };

struct CreateOptions {
    bool only_name = false;
    PriceComponent component = PriceComponent::Close;
};

// An indicator instance as the host keeps it: the module's Instance, its
// parameters and source, the series and groups it created, its nested
// instances. The root instance of a chart is driven through recalculate(),
// new_period() and last_period_changed(); a nested one by its owner.
class HostedInstance final : public InstanceContext, public NestedIndicator {
public:
    HostedInstance(Engine& engine, const Module& module, const Declaration& declaration, PriceSource source,
                   ParameterSet parameters, std::shared_ptr<const PriceData> keep_alive, HostedInstance* owner);
    ~HostedInstance() override;

    // Driving a root instance. Each returns false when the instance is stopped.
    bool recalculate();
    // After the data grew by one or more periods.
    bool new_period();
    // After the newest period changed in place.
    bool last_period_changed();
    // Computes every period from `period` on again, as a module's recompute request does.
    bool recompute(int period);

    // What the calls since the last take changed (see Changes); the record
    // starts afresh. Of a root instance: its outputs, markers, groups and
    // chart objects.
    Changes take_changes();

    bool stopped() const { return stopped_; }
    const std::string& stop_message() const { return stop_message_; }
    const std::string& status() const { return status_; }
    const std::string& name() const override { return name_; }
    const Declaration& declaration() const { return *declaration_; }
    const Module& module() const { return *module_; }
    const std::vector<std::unique_ptr<OutputSeries>>& outputs() const { return outputs_; }
    const std::vector<std::unique_ptr<Series>>& internals() const { return internals_; }
    const std::vector<std::unique_ptr<TextMarkerOutput>>& marker_outputs() const { return markers_; }
    const std::vector<CandleGroup>& candle_groups() const { return candles_; }
    const std::vector<ChannelGroup>& channel_groups() const { return channels_; }
    // The chart lines and labels as they stand, by number.
    const std::map<int, ChartLine>& chart_lines() const { return lines_; }
    const std::map<int, ChartLabel>& chart_labels() const { return labels_; }
    // The reference history it asked for; nullptr when none.
    const ReferenceHistory* history() const { return history_.get(); }
    const std::vector<std::unique_ptr<HostedInstance>>& nested() const { return nested_; }
    // Whether any series, group, nested instance or timer was created.
    bool created_anything() const;
    int redraw_requests() const { return redraws_; }
    // A recompute is pending, or this instance or a nested one waits for
    // background data (see Instance::awaiting_data).
    bool awaiting_data() const;

    // NestedIndicator
    const OutputSeries& main() const override;
    const OutputSeries& output(std::string_view identifier) const override;
    const OutputSeries& output(std::size_t index) const override;
    std::size_t output_count() const override { return outputs_.size(); }

    // InstanceContext
    const PriceSource& source() const override { return source_; }
    const ParameterSet& parameters() const override { return parameters_; }
    const std::string& identifier() const override;
    const TextTable* texts() const override { return module_->texts; }
    void set_name(std::string name) override { name_ = std::move(name); }
    OutputSeries& create_output(std::string identifier, DrawKind kind, std::string full_name, std::string label,
                                Color color, int first_period, int extent) override;
    Series& create_internal(int first_period, int extent) override;
    TextMarkerOutput& create_marker_output(MarkerStyle style, int first_period) override;
    void create_candle_group(CandleGroup group) override { candles_.push_back(std::move(group)); }
    void create_channel_group(ChannelGroup group) override { channels_.push_back(std::move(group)); }
    NestedIndicator& create_nested(std::string_view identifier, const PriceSource& source,
                                   const std::vector<ParamValue>& positional) override;
    NestedIndicator& create_nested(const Declaration& declaration, const PriceSource& source,
                                   const ParameterSet& parameters) override;
    const Declaration* find_indicator(std::string_view identifier) const override;
    void request_recompute(int period) override;
    Color host_label_color() const override;
    void set_status(std::string text) override {
        if (text != status_) status_changed_ = true;
        status_ = std::move(text);
    }
    int start_timer(int cookie, int seconds) override;
    void stop_timer(int timer_id) override;
    std::function<void()> timer_waker(int timer_id) override;
    void trace(std::string_view line) override;
    bool tracing() const override;
    HostServices& services() override;
    const PriceSource& request_history(const HistoryRequest& request) override;
    void draw_chart_line(int number, ChartLine line) override {
        lines_[number] = std::move(line);
        line_changes_[number] = true;
    }
    void remove_chart_line(int number) override {
        if (lines_.erase(number)) line_changes_[number] = false;
    }
    void draw_chart_label(int number, ChartLabel label) override {
        labels_[number] = std::move(label);
        label_changes_[number] = true;
    }
    void remove_chart_label(int number) override {
        if (labels_.erase(number)) label_changes_[number] = false;
    }
    double now() const override;

    // Delivers a fire of the instance's timer or the completion of an
    // operation it started, as the event loop does.
    void fire_timer(int cookie);

private:
    friend class Engine;
    void prepare(bool only_name);
    void release();
    HostedInstance& root() { return *root_; }
    void stop(const std::string& message);
    template <class F>
    bool guarded(F&& f);
    // In a handler: stops with the message of the failure being handled
    // (anything that is not a std::exception goes on up).
    [[gnu::cold]] void stop_on_current_exception();
    // Brings every series to the size of the data, here and in nested instances.
    void grow();
    // Forgets that periods from `period` on were computed, here and below.
    void invalidate_from(int period);
    // Leaves no value in the series (when `values`) and no markers, here and below;
    // the breaks go with invalidate_from.
    void clear_values(bool values);
    // Records every period of every series and marker output of the tree as written.
    void record_everything();
    // Records the periods from `period` on of the series of modules that
    // rewrite every period, which a recompute is about to write, in one go.
    void record_rewritten_from(int period);
    void compute(int first, int last, UpdateMode mode);
    void catch_up(int period, UpdateMode mode) override;
    // Brings the reference histories up to date with the chart, here and below.
    void refresh_histories();
    // Runs the recomputes asked for meanwhile, when there are any.
    void run_recompute() {
        if (pending_recompute_ >= 0) run_pending_recomputes();
    }
    void run_pending_recomputes();
    int series_size(int extent) const;
    using Tree = detail::InstanceTree;
    const Tree& tree() {
        if (tree_.stale) rebuild_tree();
        return tree_;
    }
    void rebuild_tree();
    void add_to_tree(Tree& flat);
    // Marks the flat view stale here and in every owner up to the root.
    void tree_changed() {
        for (HostedInstance* in = this; in; in = in->owner_) in->tree_.stale = true;
    }

    Engine* engine_;
    const Module* module_;
    const Declaration* declaration_;
    PriceSource source_;
    ParameterSet parameters_;
    std::shared_ptr<const PriceData> keep_alive_;
    HostedInstance* owner_;
    HostedInstance* root_;  // the owner of owners, or this one
    std::unique_ptr<Instance> impl_;

    std::string name_, status_, stop_message_;
    bool released_ = false;
    int pending_recompute_ = -1;
    // Kept by the root: whether module code may have written a series of the
    // tree since the series were made (preparing creates series, writes none),
    // whichever instance of the tree is driven.
    bool written_ = false;
    // The module's loop over periods, through its final class.
    void (*update_periods_)(Instance&, int first, int last, UpdateMode) = nullptr;
    int redraws_ = 0;
    int timers_started_ = 0;
    std::vector<std::unique_ptr<OutputSeries>> outputs_;
    std::vector<std::unique_ptr<Series>> internals_;
    std::vector<std::unique_ptr<TextMarkerOutput>> markers_;
    std::vector<CandleGroup> candles_;
    std::vector<ChannelGroup> channels_;
    std::vector<std::unique_ptr<HostedInstance>> nested_;
    std::unique_ptr<ReferenceHistory> history_;
    std::map<int, ChartLine> lines_;
    std::map<int, ChartLabel> labels_;
    // Since the changes were last taken: the chart objects drawn (true) or removed (false), by number.
    std::map<int, bool> line_changes_, label_changes_;
    bool status_changed_ = false;
    bool recalculated_ = false;
    Tree tree_;  // kept by the root
};

// The host: the registry of modules, declared once; the instances on charts;
// the event loop that fires their timers; the trading services.
class Engine {
public:
    explicit Engine(std::unique_ptr<Clock> clock = nullptr);
    // With a module list of its own (tests host modules of their own this way).
    Engine(std::unique_ptr<Clock> clock, const std::vector<const Module*>& modules);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const std::vector<const Declaration*>& declarations() const { return declaration_list_; }
    // By exact identifier, then case-insensitively; nullptr when none.
    const Declaration* find(std::string_view identifier) const;
    const Module* module_of(const Declaration& declaration) const;

    // A root instance over the data, prepared and ready to be driven. A failed
    // preparation leaves it stopped with its message.
    // Throws Stop when no module has the identifier, a parameter is unknown or
    // of the wrong kind, or the indicator cannot read this kind of data.
    HostedInstance& create(std::shared_ptr<const PriceData> data, const ParameterSet& parameters,
                           CreateOptions options = {});
    HostedInstance& create(std::string_view identifier, std::shared_ptr<const PriceData> data,
                           const std::map<std::string, ParamValue>& parameters = {}, CreateOptions options = {});
    // Releases and removes a root instance.
    void remove(HostedInstance& instance);
    const std::vector<std::unique_ptr<HostedInstance>>& instances() const { return instances_; }

    EventLoop& loop() { return loop_; }
    HostServices& services() { return services_; }
    void set_trace_sink(std::function<void(std::string_view)> sink) { trace_ = std::move(sink); }
    Color label_color() const { return kHostLabelColor; }
    // The date the instances are given as now: the services' fixed date, else the clock's.
    double now() const;

    // A history of bars the caller has (read from a file, say): an instance
    // that asks for bars of its instrument, side and size gets it; others are
    // served from their chart's own bars.
    void add_reference_history(std::shared_ptr<const PriceData> history) { histories_.push_back(std::move(history)); }

private:
    friend class HostedInstance;
    std::unique_ptr<HostedInstance> instantiate(const Declaration& declaration, PriceSource source,
                                                ParameterSet parameters, std::shared_ptr<const PriceData> keep,
                                                HostedInstance* owner);

    EventLoop loop_;
    HostServices services_;
    std::function<void(std::string_view)> trace_;
    std::vector<std::unique_ptr<Declaration>> owned_declarations_;
    std::vector<const Declaration*> declaration_list_;
    std::map<const Declaration*, const Module*> modules_;
    std::vector<std::unique_ptr<HostedInstance>> instances_;
    std::vector<std::shared_ptr<const PriceData>> histories_;
};

// Builds the source a module of this declaration reads over the data.
PriceSource source_for(const Declaration& declaration, const PriceData& data, PriceComponent component);

}  // namespace barwise
