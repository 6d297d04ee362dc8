#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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

// The periods whose printed row may have changed since the last look: those
// the instance's record of changes names (values, colours, markers, groups,
// whatever the module wrote, at any period), every new row, the rows past the
// newest bar whose dates a new bar moves on, and the bars whose prices the
// feed wrote (a JSON row shows them). Nothing is compared: the cost follows
// what changed, not the length of the history.
class ChangedRows {
public:
    // prices_shown: the rows show the bars' prices (JSON), so a bar written is a row changed.
    explicit ChangedRows(bool prices_shown) : prices_shown_(prices_shown) {}
    // A bar appended or changed at `period`.
    void prices_written(int period) {
        if (prices_shown_ && !prices_.covers(period)) prices_.add(period);
    }
    // The rows to print, oldest first; the record is taken.
    const std::vector<int>& take(HostedInstance& instance, const PriceData& data);

private:
    bool prices_shown_;
    WrittenPeriods prices_;
    int rows_ = 0, bars_ = 0;
    std::vector<int> changed_;
};

// Who else sees the followed instance (the live page): told once it exists,
// after every change with the periods whose rows changed, and at the end;
// always on the thread that follows, with the state lock held.
class FollowWatcher {
public:
    virtual ~FollowWatcher() = default;
    virtual void started(const HostedInstance& instance, const PriceData& data) = 0;
    virtual void changed(const HostedInstance& instance, const PriceData& data, const std::vector<int>& periods) = 0;
    virtual void ended(const HostedInstance& instance, const PriceData& data, bool complete) = 0;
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
class Follower {
public:
    Follower(Engine& engine, ParameterSet parameters, CreateOptions create, FollowOptions options,
             std::string input_name, const Concealer& conceal, std::ostream& out, std::ostream& errors,
             FollowWatcher* watcher = nullptr);
    ~Follower();

    // One line of the feed; line numbers count from 1.
    void line(std::string_view text);
    // After background work (a server-data load) may have changed values.
    void refresh();
    // While held, changes are printed only once it is let go.
    void hold(bool held);
    // A line too long to read, skipped.
    void too_long();
    // End of input: a row held back starts the instance over it alone.
    void end();
    // The feed is over, however it ended: the watcher is told (complete: no load ran out of time).
    void finished(bool complete);

    // Null until the first row started it.
    HostedInstance* instance() const { return instance_; }
    const std::shared_ptr<PriceData>& data() const { return data_; }
    // The instance stopped; nothing more is read.
    bool stopped() const { return instance_ && instance_->stopped(); }
    // A header it could not read: nothing can be followed (the message was reported).
    bool failed() const { return failed_; }

private:
    void header(std::string_view text);
    void row(std::string_view text);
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
    ChangedRows changed_;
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
FollowResult follow(int fd, Follower& follower, Engine& engine, double timeout, FollowHooks hooks = {});

}  // namespace barwise::live
