#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/csv_reader.h"
#include "formats/csv_writer.h"
#include "formats/json_writer.h"
#include "host/engine.h"

namespace barwise::live {

// How the command follows a feed: the options of run that shape the source
// and the output, and the bar size ticks are gathered into.
struct FollowOptions {
    std::string format = "csv";  // "csv" or "json"
    bool colors = false;
    SourceOptions source;
    // Rows are ticks (a date and a price), gathered into candles of this bar size.
    std::optional<std::string> ticks_to;
    std::optional<std::string> price;  // the bar price given, which ticks do not have
    int day_offset = 0, week_offset = 0;
};

// Where a feed comes from: standard input ("stdin"), or a file or FIFO
// opened for reading (which waits for a FIFO's writer).
class FeedInput {
public:
    explicit FeedInput(const std::optional<std::string>& path);
    ~FeedInput();
    FeedInput(const FeedInput&) = delete;
    FeedInput& operator=(const FeedInput&) = delete;
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

private:
    int fd_ = 0;
    std::string name_ = "stdin";
};

// Who else sees the followed instance (the live page): told once it exists,
// after every change with the periods whose rows changed and the engine's
// record of it (chart objects, breaks, bookmarks, status: what the rows do not
// carry), and at the end; always on the thread that follows, with the state
// lock held.
class FollowWatcher {
public:
    virtual ~FollowWatcher() = default;
    virtual void started(const HostedInstance& instance, const PriceData& data) = 0;
    virtual void changed(const HostedInstance& instance, const PriceData& data, const std::vector<int>& periods,
                         const Changes& changes) = 0;
    virtual void ended(const HostedInstance& instance, const PriceData& data, bool complete) = 0;
};

// What the follow loop drives: the lines of a feed, the header first.
class Feed {
public:
    virtual ~Feed() = default;
    // One line of the feed; line numbers count from 1.
    virtual void line(std::string_view text) = 0;
    // After background work (a server-data load) may have changed values.
    virtual void refresh() = 0;
    // While held, changes are printed only once it is let go.
    virtual void hold(bool held) = 0;
    // A line too long to read, skipped.
    virtual void too_long() = 0;
    // End of input: a row held back starts its instance over it alone.
    virtual void end() = 0;
    // The feed is over, however it ended (complete: no load ran out of time).
    virtual void finished(bool complete) = 0;
    // The instances the feed started, in the order they started.
    virtual std::vector<HostedInstance*> instances() const = 0;
    // Nothing more can be read: the instance stopped, or the header could not be read.
    virtual bool done() const = 0;
    // A header it could not read: nothing can be followed (the message was reported).
    virtual bool failed() const = 0;
};

// Drives one instance from the lines of a feed, the header first: a bar with
// a later date than the newest appends a period, one with the newest bar's
// date changes it in place; ticks gathered into candles do the same by their
// candle. The instance starts at the first row once the bar size is known
// (given, the ticks' candle size, else the step between the first two bars,
// which holds the first row back until the second date). After each change
// (or each batch of rows read together, while held) the rows that changed
// are printed and flushed. A malformed row is reported on `errors` with its
// line number and skipped.
class Follower final : public Feed {
public:
    Follower(Engine& engine, ParameterSet parameters, CreateOptions create, FollowOptions options,
             std::string input_name, const Concealer& conceal, std::ostream& out, std::ostream& errors,
             FollowWatcher* watcher = nullptr);
    ~Follower() override;

    void line(std::string_view text) override;
    // The line numbered `number` in the feed (which may hold others' lines too).
    void line(std::string_view text, int number) {
        line_ = number - 1;
        line(text);
    }
    void refresh() override;
    void hold(bool held) override;
    void too_long() override;
    void end() override;
    // The watcher is told.
    void finished(bool complete) override;
    std::vector<HostedInstance*> instances() const override {
        return instance_ ? std::vector<HostedInstance*>{instance_} : std::vector<HostedInstance*>{};
    }
    bool done() const override { return failed_ || stopped(); }
    bool failed() const override { return failed_; }

    // Its rows begin with this label's column (and the header with its
    // name, printed once for all followers that share `header_printed`).
    void label_rows(RowLabel label, bool* header_printed) {
        label_ = std::move(label);
        shared_header_ = header_printed;
    }

    // Null until the first row started it.
    HostedInstance* instance() const { return instance_; }
    const std::shared_ptr<PriceData>& data() const { return data_; }
    // The instance stopped; nothing more is read.
    bool stopped() const { return instance_ && instance_->stopped(); }

private:
    void header(std::string_view text);
    void row(std::string_view text);
    // A row read: a bar, or a tick into its candle.
    void take(const Bar& read, int decimals);
    // The rows gathered while held, read on several threads, then taken in order.
    void take_gathered();
    void bar(Bar bar, int decimals);
    void tick(const Bar& tick);
    void start();
    void print();
    void skip(const std::string& what);

    Engine& engine_;
    ParameterSet parameters_;
    CreateOptions create_;
    FollowOptions options_;
    std::string input_;
    const Concealer& conceal_;
    std::ostream& out_;
    std::ostream& errors_;
    FollowWatcher* watcher_;

    std::unique_ptr<RowReader> rows_;
    int line_ = 0;
    bool failed_ = false;
    std::shared_ptr<PriceData> data_;
    HostedInstance* instance_ = nullptr;
    // Before the instance starts: the rows held back, and the most decimals written in them.
    std::vector<Bar> held_;
    int decimals_ = 0;
    double last_tick_ = 0;
    bool header_printed_ = false;
    bool held_back_ = false;
    // While held, the rows (their text and line numbers) gathered to be read together.
    std::string gathered_text_;
    struct Gathered {
        std::size_t offset, size;
        int line;
    };
    std::vector<Gathered> gathered_;
    ChangedRows changed_;
    std::optional<RowLabel> label_;
    bool* shared_header_ = nullptr;
};

// Many instruments in one feed: one instance per value of a column (an
// "instrument" column, say), each its own Follower over the rows that carry
// its value, with its own bar size, precision and pip size (or those given)
// and its instrument and name from the value (unless given); a new value
// starts a new instance, and the rows of one never touch another's. Every
// row printed begins with the column's value.
class FollowerByColumn final : public Feed {
public:
    FollowerByColumn(Engine& engine, ParameterSet parameters, CreateOptions create, FollowOptions options,
                     std::string column, const Concealer& conceal, std::ostream& out, std::ostream& errors);
    ~FollowerByColumn() override;

    void line(std::string_view text) override;
    void refresh() override;
    void hold(bool held) override;
    void too_long() override;
    void end() override;
    void finished(bool complete) override;
    std::vector<HostedInstance*> instances() const override;
    // One instrument's stop leaves the others going.
    bool done() const override { return failed_; }
    bool failed() const override { return failed_; }

private:
    void skip(const std::string& what);

    Engine& engine_;
    ParameterSet parameters_;
    CreateOptions create_;
    FollowOptions options_;
    std::string column_;
    const Concealer& conceal_;
    std::ostream& out_;
    std::ostream& errors_;

    std::string header_;
    char separator_ = ',';
    std::size_t index_ = 0;  // of the column among the header's fields
    int line_ = 0;
    bool failed_ = false, held_ = false, header_printed_ = false;
    std::unordered_map<std::string, std::unique_ptr<Follower>> by_value_;
    std::vector<Follower*> in_order_;  // as the values first came
};

// Reads the feed from `fd` as rows arrive, runs the event loop of the engine
// between them (background loads go on meanwhile), and at the end of input
// waits up to `timeout` seconds for loads still in flight. With `state`, all
// of that happens with it locked, so that another thread may read the
// instance between rows; a readable `interrupt` descriptor ends the feed.
struct FollowResult {
    bool complete = true, waited = false;
    bool interrupted = false;
    std::string read_error;  // the input could not be read to its end
};
struct FollowHooks {
    std::mutex* state = nullptr;
    int interrupt = -1;
};
FollowResult follow(int fd, Feed& feed, Engine& engine, double timeout, FollowHooks hooks = {});

}  // namespace barwise::live
