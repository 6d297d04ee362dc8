/*
 * Turns a feed of text lines into price data for engine instances and prints the rows that change.
 * follow() polls a descriptor, LineSource cuts what it reads into lines, and a Feed takes them:
 * the first line that is not blank is the header, and later ones go through take() to bar() or
 * tick(). FollowerByColumn splits one feed by a column's value into several Followers that share
 * the engine and both output streams. Lines read between hold(true) and hold(false) print once, at
 * the release. At the end of input, end() comes before finished().
 */
#include "live/feed.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <thread>

#include "formats/rows.h"
#include "host/background_wait.h"
#include "framework/dates.h"
#include "framework/format.h"

namespace barwise::live {

// ------------------------------------------------------------------ Follower

Follower::Follower(Engine& engine, ParameterSet parameters, CreateOptions create, FollowOptions options,
                   std::string input_name, const Concealer& conceal, std::ostream& out, std::ostream& errors,
                   FollowWatcher* watcher)
    : engine_(engine),
      parameters_(std::move(parameters)),
      create_(create),
      options_(std::move(options)),
      input_(std::move(input_name)),
      conceal_(conceal),
      out_(out),
      errors_(errors),
      watcher_(watcher),
      changed_(options_.format == "json") {}

Follower::~Follower() = default;

void Follower::line(std::string_view text) {
    // Counted before any return, blank lines included, so that messages name the line as it stands
    // in the input.
    ++line_;
    if (failed_ || stopped()) return;
    // A UTF-8 byte order mark can only open the input; left in, it would become part of the first
    // column's name.
    if (line_ == 1 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (text.find_first_not_of(" \t\r") == std::string_view::npos) return;
    if (!rows_) {
        header(text);
    } else if (held_back_ && !label_) {
        // Many rows read together (a backlog) are parsed side by side once let go.
        gathered_.push_back(Gathered{gathered_text_.size(), text.size(), line_});
        // The text is copied, since the caller's view lasts only for this call. An offset and a
        // size are noted rather than a view, because appending may move the buffer.
        gathered_text_.append(text);
    } else {
        // A labelled follower parses its rows as they come, even while held; only the printing
        // waits for it to be let go.
        row(text);
    }
}

// Works in two passes: the rows are parsed into slots, possibly by several threads, then this
// thread alone takes them in order. Messages, prices and the instance are touched in the second
// pass only.
void Follower::take_gathered() {
    if (gathered_.empty()) return;
    struct Read {
        Bar bar;
        int decimals = 0;
        std::string error;
    };
    // One slot for each row, made before the threads start: each thread writes its own indexes, so
    // no lock is needed as long as the vector does not grow.
    std::vector<Read> read(gathered_.size());
    auto parse = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            try {
                // Several threads may call this on the one reader at the same time, so reading a
                // row must not change anything the reader shares between calls.
                read[i].bar = rows_->read(std::string_view(gathered_text_).substr(gathered_[i].offset, gathered_[i].size),
                                          read[i].decimals);
            } catch (const InputError& e) {
                // Kept as text, because an exception may not leave a thread's function; the second
                // pass reports it at the row's turn.
                read[i].error = e.what();
            }
        }
    };
    // Below a few thousand rows, threads cost more than they save.
    constexpr std::size_t kRowsPerThread = 2048;
    // hardware_concurrency() may return 0, hence the 1. The division rounds down: 5,000 rows allow
    // 2 threads, 4,095 allow 1 and 2,000 allow 0, and the last two are parsed right here.
    const std::size_t threads =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, gathered_.size() / kRowsPerThread});
    if (threads <= 1) {
        parse(0, gathered_.size());
    } else {
        // A jthread joins as it is destroyed, so leaving this block waits until all slots are
        // written.
        std::vector<std::jthread> workers;
        // Rounded up so that no row is left over: 5,001 rows for 2 threads make shares of 2,501,
        // the first for this thread and rows 2,501 to 5,000 for one worker.
        const std::size_t each = (gathered_.size() + threads - 1) / threads;
        for (std::size_t from = each; from < gathered_.size(); from += each)
            workers.emplace_back(parse, from, std::min(from + each, gathered_.size()));
        parse(0, std::min(each, gathered_.size()));
    }
    // In order, as one row after another: each message at its line, nothing after the instance stops.
    const int last_line = line_;
    for (std::size_t i = 0; i < read.size() && !failed_ && !stopped(); ++i) {
        line_ = gathered_[i].line;
        if (!read[i].error.empty()) skip(read[i].error);
        else take(read[i].bar, read[i].decimals);
    }
    // Counting resumes from the newest line seen, which may be past the last gathered row: blank
    // lines are counted but not gathered.
    line_ = last_line;
    gathered_.clear();
    gathered_text_.clear();
}

// Makes the row reader from the header, then checks the options against the columns it found. A
// refusal sets failed_, after which line() only counts; rows_ may be set all the same, so it does
// not tell that the header was accepted.
void Follower::header(std::string_view text) {
    try {
        rows_ = std::make_unique<RowReader>(text);
    } catch (const InputError& e) {
        errors_ << "barwise: " << one_line(input_) << ":" << line_ << ": " << one_line(e.what()) << '\n';
        failed_ = true;
        return;
    }
    if (options_.ticks_to && rows_->bars()) {
        errors_ << "barwise: " << one_line(input_) << ":" << line_
                << ": --ticks-to gathers ticks, a date and a price (close or price); this header names bar columns\n";
        failed_ = true;
        return;
    }
    const bool ticks = !rows_->bars() && !options_.ticks_to;
    // Plain ticks refuse any price choice. Volume needs a volume column unless ticks are gathered
    // into bars, where tick() can count the ticks instead.
    const char* refused = ticks && options_.price ? ": ticks have one price, there is no bar component to choose"
                          : options_.price == "volume" && !rows_->has_volume() && !options_.ticks_to
                              ? ": the feed has no volume column"
                              : nullptr;
    if (refused) {
        errors_ << "barwise: --price " << *options_.price << refused << '\n';
        failed_ = true;
        return;
    }
    rows_->read_tick_volume();
}

void Follower::skip(const std::string& what) {
    // What a row held is shown escaped: a feed must not write to the terminal.
    errors_ << "barwise: " << one_line(input_) << ":" << line_ << ": " << one_line(what) << "; the row is skipped\n";
    // Flushed at once, since the feed may stay quiet for long after this row. A skipped row does
    // not set failed_: the next one is read as usual.
    errors_.flush();
}

void Follower::row(std::string_view text) {
    int decimals = 0;
    Bar read;
    try {
        read = rows_->read(text, decimals);
    } catch (const InputError& e) {
        skip(e.what());
        return;
    }
    take(read, decimals);
}

// Rows parsed one by one and rows parsed in a batch meet here, so both follow the same rules from
// this point.
void Follower::take(const Bar& read, int decimals) {
    if (options_.ticks_to) {
        // Decimals matter until the instance exists, because start() fixes the precision from
        // them. The first tick taken starts it, so that tick's decimals decide.
        if (!instance_) decimals_ = std::max(decimals_, decimals);
        tick(read);
    } else {
        bar(read, decimals);
    }
}

// Until there is an instance, the first bar is held back to learn the bar size. After that a later
// date adds a period, the same date rewrites the newest one, and an earlier date is skipped.
void Follower::bar(Bar bar, int decimals) {
    if (!instance_) {
        if (!held_.empty() && bar.date < held_.back().date) {
            skip("date " + date_text(bar.date) + " is earlier than the newest bar's " + date_text(held_.back().date));
            return;
        }
        // The size is known if the options give it, or if the rows are ticks, which start() marks
        // as t1. Otherwise the bar waits for a second date, or for end().
        const bool known = options_.source.bar_size || !rows_->bars();
        // A row with the held bar's date replaces it, so at most one bar is held here, in its
        // latest state.
        if (held_.empty() || bar.date == held_.back().date) {
            if (held_.empty()) held_.push_back(bar);
            else held_.back() = bar;
            decimals_ = std::max(decimals_, decimals);
            if (known) start();
            return;
        }
        // The second date tells the bar size: the first bar starts the
        // instance, and this one comes in as its first new period.
        auto two = PriceData::bars(SourceInfo{});
        two->append(held_.back());
        two->append(bar);
        options_.source.bar_size = infer_bar_size(*two);
        start();
        // The instance may have stopped during its first calculation, and then must not be given
        // another period.
        if (!instance_ || instance_->stopped()) return;
    }
    PriceData& data = *data_;
    const double newest = data.date(data.size() - 1);
    if (bar.date > newest) {
        // The prices are written before the instance is told, since it calculates on the data as
        // it then stands.
        data.append(bar);
        changed_.prices_written(data.size() - 1);
        if (!instance_->new_period()) return;
    } else if (bar.date == newest) {
        // The row is the whole bar as it now stands and replaces the old one; tick() instead adds
        // to what the bar already holds.
        data.change_last(bar);
        changed_.prices_written(data.size() - 1);
        if (!instance_->last_period_changed()) return;
    } else {
        skip("date " + date_text(bar.date) + " is earlier than the newest bar's " + date_text(newest));
        return;
    }
    print();
}

// Gathers ticks into bars of the size in ticks_to. The size is given, so the first tick starts the
// instance without waiting for a second date.
void Follower::tick(const Bar& tick) {
    // last_tick_ means nothing before a first tick was taken. Ticks with equal dates pass, and a
    // skipped tick leaves last_tick_ as it was.
    if (instance_ || !held_.empty()) {
        if (tick.date < last_tick_) {
            skip("date " + date_text(tick.date) + " is earlier than the tick before it, " + date_text(last_tick_));
            return;
        }
    }
    last_tick_ = tick.date;
    const double price = tick.close;
    const double volume = rows_->has_volume() ? tick.volume : 1;  // without a volume column, the count of ticks
    const Candle candle = candle_bounds(*options_.ticks_to, tick.date, options_.day_offset, options_.week_offset);
    if (!instance_) {
        held_.push_back(Bar{candle.start, price, price, price, price, volume});
        start();
        return;
    }
    PriceData& data = *data_;
    const int newest = data.size() - 1;
    // A new bar comes only with a tick that falls in a later candle: a stretch without ticks gets
    // no bar from here.
    if (candle.start > data.date(newest)) {
        data.append(Bar{candle.start, price, price, price, price, volume});
        changed_.prices_written(data.size() - 1);
        if (!instance_->new_period()) return;
    } else {
        // Open and date stay, the rest follows the tick. Prices 5, 7 and 4 in one candle, without
        // a volume column, give open 5, high 7, low 4, close 4 and volume 3.
        const Bar bar{data.date(newest), data.open()[newest], std::max(data.high()[newest], price),
                      std::min(data.low()[newest], price), price, data.volume()[newest] + volume};
        data.change_last(bar);
        changed_.prices_written(newest);
        if (!instance_->last_period_changed()) return;
    }
    print();
}

// Makes the price data from the held bars, creates the instance and runs its first calculation.
// Callers put at least one bar in held_ first, and must check stopped() afterwards: instance_ is
// set even if the calculation fails.
void Follower::start() {
    SourceInfo info;
    // Without a name in the options, the input's file name without folder and extension serves:
    // data/eurusd.csv gives eurusd.
    info.name = options_.source.name.value_or(std::filesystem::path(input_).stem().string());
    info.instrument = info.name;
    // Capped: prices written with 12 decimals still give a precision of 10.
    info.precision = std::min(decimals_, 10);
    info.pip_size = pip_size_for(info.precision);
    if (options_.ticks_to) info.bar_size = *options_.ticks_to;
    else if (!rows_->bars()) info.bar_size = "t1";
    info = source_info(options_.source, info);
    info.alive = true;  // a feed: it receives prices
    // Gathered bars have a volume whatever the header holds, since tick() falls back to the count
    // of ticks.
    if (options_.ticks_to) data_ = PriceData::bars(info, true);
    else if (rows_->bars()) data_ = PriceData::bars(info, rows_->has_volume());
    else data_ = PriceData::ticks(info);
    for (const Bar& bar : held_) data_->append(bar);
    held_.clear();

    // Only the address is kept, so the engine must keep the instance in place for as long as this
    // follower is used.
    instance_ = &engine_.create(data_, parameters_, create_);
    // Told before the first calculation, so that the watcher hears of the start ahead of any
    // change.
    if (watcher_) watcher_->started(*instance_, *data_);
    if (instance_->stopped() || !instance_->recalculate()) return;
    print();
}

// The order matters: gathered rows are taken while held_back_ is still true, so the print() after
// each of them returns at once, and the single print() at the end covers the whole batch.
void Follower::hold(bool held) {
    if (!held) take_gathered();
    held_back_ = held;
    if (!held) print();
}

void Follower::print() {
    if (held_back_) return;
    // An instance that made nothing (refused before it created its series) has no rows; one that draws
    // only chart objects still has its periods.
    if (!instance_ || instance_->stopped() || !instance_->created_anything()) return;
    const std::vector<int>& periods = changed_.take(*instance_, *data_);
    // A change of chart objects or the status alone has no row to print, but the watcher shows it.
    if (periods.empty()) {
        if (watcher_ && !changed_.changes().empty()) watcher_->changed(*instance_, *data_, periods, changed_.changes());
        return;
    }
    const bool json = options_.format == "json";
    // Followers of a split feed share one flag, so the CSV header is written once, by whichever
    // prints first.
    bool& header_printed = shared_header_ ? *shared_header_ : header_printed_;
    const RowLabel* label = label_ ? &*label_ : nullptr;
    if (!header_printed && !json) write_csv_header(out_, *instance_, options_.colors, conceal_, label);
    header_printed = true;
    if (json) write_json_rows(out_, *instance_, *data_, periods, conceal_, label);
    else write_csv_rows(out_, *instance_, *data_, periods, options_.colors, conceal_, label);
    // Flushed after each print, so that a program reading through a pipe gets the rows now and not
    // when a buffer fills.
    out_.flush();
    if (watcher_) watcher_->changed(*instance_, *data_, periods, changed_.changes());
}

// Prints what changed without a new row, such as by a timer that follow() ran.
void Follower::refresh() { print(); }

void Follower::too_long() {
    take_gathered();  // its message after those of the rows before it
    ++line_;
    if (!failed_ && !stopped()) skip("line longer than " + std::to_string(kMaxLineLength) + " bytes");
}

void Follower::finished(bool complete) {
    if (watcher_ && instance_) watcher_->ended(*instance_, *data_, complete);
}

// A feed that ended before a second date still has its first bar held: it starts here, with the
// bar size left as the options have it. Gathered rows go first, as they may bring the date that
// was waited for.
void Follower::end() {
    take_gathered();
    if (!instance_ && !held_.empty() && !failed_) start();
}


// ------------------------------------------------------------------ FollowerByColumn

FollowerByColumn::FollowerByColumn(Engine& engine, ParameterSet parameters, CreateOptions create,
                                   FollowOptions options, std::string column, const Concealer& conceal,
                                   std::ostream& out, std::ostream& errors)
    : engine_(engine),
      parameters_(std::move(parameters)),
      create_(create),
      options_(std::move(options)),
      column_(std::move(column)),
      conceal_(conceal),
      out_(out),
      errors_(errors) {}

FollowerByColumn::~FollowerByColumn() = default;

// Writes the text as it is: callers pass whatever came from the input or the command line through
// one_line() first.
void FollowerByColumn::skip(const std::string& what) {
    errors_ << "barwise: line " << line_ << ": " << what << "; the row is skipped\n";
    errors_.flush();
}

// The first line that is not blank only locates the column; no follower exists yet. Each later row
// goes to the follower of its value, which is made when the value first appears.
void FollowerByColumn::line(std::string_view text) {
    ++line_;
    if (failed_) return;
    if (line_ == 1 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (text.find_first_not_of(" \t\r") == std::string_view::npos) return;
    if (header_.empty()) {
        separator_ = header_separator(text);
        const std::vector<std::string_view> fields = split_fields(text, separator_);
        auto named = std::find_if(fields.begin(), fields.end(), [&](std::string_view f) {
            return f.size() == column_.size() && std::equal(f.begin(), f.end(), column_.begin(), [](char a, char b) {
                       // tolower() is undefined for negative values, which bytes above 0x7F have
                       // where char is signed, hence the casts.
                       return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                   });
        });
        if (named == fields.end()) {
            errors_ << "barwise: line " << line_ << ": --by " << one_line(column_) << ": the header has no column "
                    << one_line(column_) << '\n';
            failed_ = true;
            return;
        }
        index_ = static_cast<std::size_t>(named - fields.begin());
        column_ = std::string(*named);  // as the header writes it
        header_ = std::string(text);
        return;
    }
    const std::vector<std::string_view> fields = split_fields(text, separator_);
    // A row too short to reach the column counts as one with an empty value and is skipped.
    const std::string_view value = index_ < fields.size() ? fields[index_] : std::string_view();
    if (value.empty()) return skip("no value in the column " + one_line(column_));
    auto found = by_value_.find(std::string(value));
    if (found == by_value_.end()) {
        FollowOptions options = options_;
        // Without this, start() would call every value's source stdin, after the input name passed
        // below.
        if (!options.source.name) options.source.name = std::string(value);
        if (!options.source.instrument) options.source.instrument = std::string(value);
        auto follower = std::make_unique<Follower>(engine_, parameters_, create_, std::move(options), "stdin",
                                                   conceal_, out_, errors_);
        // The label and the hold are set before any line goes in: line() and print() depend on
        // them, and a follower made in the middle of a batch must wait for its end like the
        // others.
        follower->label_rows(RowLabel{column_, std::string(value)}, &header_printed_);
        follower->hold(held_);
        follower->line(header_, 1);
        // The followers get the same header, and options that differ only in names, so one refusal
        // ends the whole feed.
        if (follower->failed()) {
            failed_ = true;
            return;
        }
        // by_value_ owns the followers; in_order_ lists them by first appearance, with plain
        // pointers that hold as long as nothing is erased from the map.
        in_order_.push_back(follower.get());
        found = by_value_.emplace(std::string(value), std::move(follower)).first;
    }
    // The feed's line number goes along, because this follower sees only its own share of the
    // lines.
    found->second->line(text, line_);
}

void FollowerByColumn::refresh() {
    for (Follower* f : in_order_) f->refresh();
}

void FollowerByColumn::hold(bool held) {
    // Remembered for followers that are made later in the same batch.
    held_ = held;
    for (Follower* f : in_order_) f->hold(held);
}

// The line was dropped unread, so its value is unknown and the message comes from here rather than
// from a follower.
void FollowerByColumn::too_long() {
    ++line_;
    if (!failed_) skip("line longer than " + std::to_string(kMaxLineLength) + " bytes");
}

void FollowerByColumn::end() {
    for (Follower* f : in_order_) f->end();
}

void FollowerByColumn::finished(bool complete) {
    for (Follower* f : in_order_) f->finished(complete);
}

std::vector<HostedInstance*> FollowerByColumn::instances() const {
    std::vector<HostedInstance*> started;
    for (Follower* f : in_order_)
        if (f->instance()) started.push_back(f->instance());
    return started;
}

// ------------------------------------------------------------------ the feed

FeedInput::FeedInput(const std::optional<std::string>& path) {
    if (!path) return;
    if (path->empty()) throw InputError("--data: the file name is empty");
    std::error_code error;
    // Opening a directory for reading succeeds and only reading it fails, so it is refused here.
    // If the check itself fails it does not throw, and open() below decides.
    if (std::filesystem::is_directory(*path, error)) throw InputError(*path + ": is a directory, not a file");
    fd_ = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw InputError(*path + ": cannot open the file");
    name_ = *path;
}

FeedInput::~FeedInput() {
    // Descriptor 0 is standard input and stays open.
    if (fd_ > 0) ::close(fd_);
}

namespace {

// Lines of a file descriptor as they arrive: read() takes what is there, so a
// line is handed on as soon as its end is read, not when a block is full.
class LineSource {
public:
    explicit LineSource(int fd) : fd_(fd) {}

    // Reads what is there and hands every complete line to `take`; false at
    // the end of input (the last line, without its end, handed on too).
    template <class Take>
    bool read(Take&& take, std::string& error) {
        char chunk[1 << 16];
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got < 0) {
            // A signal, or nothing to read after all, is not the end: true sends the caller back
            // to wait.
            if (errno == EINTR || errno == EAGAIN) return true;
            error = std::strerror(errno);
            return false;
        }
        if (got == 0) {
            // A dropped last line is handed on too, so that it is counted and reported.
            if (!pending_.empty() || discarding_) take(std::string_view(pending_), discarding_);
            pending_.clear();
            return false;
        }
        std::string_view text(chunk, static_cast<std::size_t>(got));
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            const std::string_view piece = text.substr(0, end);
            // The start of a line stays for the next read: "a,1\nb" hands on "a,1" and keeps "b",
            // and a following ",2\n" completes "b,2".
            if (!discarding_) pending_.append(piece);
            if (pending_.size() > kMaxLineLength) {
                // A line without end is dropped, not kept whole in memory.
                pending_.clear();
                discarding_ = true;
            }
            if (end == std::string_view::npos) break;
            // The view is into pending_, cleared right after, so the taker must copy what it wants
            // to keep.
            take(std::string_view(pending_), discarding_);
            pending_.clear();
            discarding_ = false;
            text.remove_prefix(end + 1);
        }
        return true;
    }

private:
    int fd_;
    std::string pending_;
    bool discarding_ = false;
};

// Also true at the end of input or on an error, where a read returns at once as well.
bool readable_now(int fd) {
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 0) > 0;
}

}  // namespace

// Runs the feed until its input ends, the follower is done, an interrupt comes or reading fails.
// Waiting for input happens without the lock; work on the engine and the follower happens with it.
FollowResult follow(int fd, Feed& follower, Engine& engine, double timeout, FollowHooks hooks) {
    LineSource source(fd);
    FollowResult result;
    auto take = [&](std::string_view line, bool too_long) {
        if (too_long) follower.too_long();
        else follower.line(line);
    };
    auto done = [&] { return follower.done(); };
    std::unique_lock<std::mutex> lock;
    if (hooks.state) lock = std::unique_lock(*hooks.state, std::defer_lock);
    auto locked = [&](auto&& work) {
        if (hooks.state) lock.lock();
        work();
        if (hooks.state) lock.unlock();
    };
    bool more = true;
    while (more && !done()) {
        // Timers (a server-data load's poll) run between rows; without any, only a row wakes the loop.
        pollfd wait[2] = {{fd, POLLIN, 0}, {hooks.interrupt, POLLIN, 0}};
        const int ready = ::poll(wait, hooks.interrupt >= 0 ? 2 : 1, engine.loop().has_timers() ? 50 : -1);
        // After a signal the loop goes on: the timers run, and with ready below zero no row is
        // read.
        if (ready < 0 && errno != EINTR) {
            result.read_error = std::strerror(errno);
            break;
        }
        // Checked before the input, so rows still waiting are left unread after an interrupt.
        if (hooks.interrupt >= 0 && (wait[1].revents & POLLIN)) {
            result.interrupted = true;
            break;
        }
        locked([&] {
            // Timers go first and what they changed is printed, so it is not mixed with the rows
            // of this round. They may also stop the instance, hence the second look at done().
            engine.loop().run_due();
            follower.refresh();
            if (ready <= 0 || done()) return;
            // The rows that are already there are taken together: what they
            // change is printed once, after the last of them.
            follower.hold(true);
            more = source.read(take, result.read_error);
            // And what else is waiting already, up to about a megabyte: a backlog goes in large batches.
            for (int chunk = 1; more && chunk < 16 && readable_now(fd); ++chunk)
                more = source.read(take, result.read_error);
            // Reached at the end of input too, so the last batch is taken before end() runs.
            follower.hold(false);
        });
    }
    locked([&] {
        // Only an input that came to its end is completed and waited for; after an interrupt, a
        // read error or a stop, finished() alone runs.
        if (!done() && !result.interrupted && result.read_error.empty()) {
            follower.end();
            // One time-out for all the instances a feed started: their loads run side by side.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
            for (HostedInstance* instance : follower.instances()) {
                if (instance->stopped()) continue;
                // With a time-out of 10 seconds, if the first instance takes 4, the second has 6
                // left; past the deadline the rest get 0, not a negative time.
                const std::chrono::duration<double> left = deadline - std::chrono::steady_clock::now();
                BackgroundWait settle(engine.loop(), *instance, std::max(left.count(), 0.0));
                settle();
                result.complete = result.complete && settle.complete();
                result.waited = result.waited || settle.waited();
            }
            // Prints what the waits brought, before the watcher is told of the end.
            follower.refresh();
        }
        follower.finished(result.complete);
    });
    return result;
}

}  // namespace barwise::live
