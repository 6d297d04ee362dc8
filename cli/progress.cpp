/*
 * Draws a run's progress line on stderr and feeds it with counts from wrapped stream buffers. The
 * working thread names a step, then raises an atomic count, directly or through the wrappers; on a
 * terminal a second thread wakes every 100 ms and redraws from it. One mutex guards the step's
 * text and the drawing state. The count stays outside it, so counting never waits for a write to
 * stderr.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace barwise::cli {

namespace {

using Clock = std::chrono::steady_clock;

// A run shorter than this shows nothing unless asked.
constexpr auto kQuietFor = std::chrono::seconds(2);

void write_error(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
        if (n <= 0) return;  // stderr closed or full: the line is only a courtesy
        at += static_cast<std::size_t>(n);
    }
}

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one
        // at i = 1 (six left) and at i = 4 (three left).
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

Progress::Progress(bool asked)
    : asked_(asked),
      terminal_(::isatty(STDERR_FILENO) == 1),
      result_on_terminal_(terminal_ && ::isatty(STDOUT_FILENO) == 1) {
    // Started in the body, once every member is built, since run() uses the mutex and the
    // condition variable at once.
    if (terminal_) thread_ = std::thread([this] { run(); });
}

Progress::~Progress() { finish(); }

bool Progress::shown() const { return asked_ || Clock::now() - start_ >= kQuietFor; }

void Progress::step(std::string what, std::uint64_t whole, std::string unit, bool writes_result) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    // A file gets each step's line once, when it is over.
    if (!terminal_ && asked_ && !what_.empty()) {
        // draw() must run before the old step's text and count are replaced below.
        draw();
        write_error("\n");
    }
    what_ = std::move(what);
    whole_ = whole;
    unit_ = std::move(unit);
    done_.store(0, std::memory_order_relaxed);
    if (!terminal_) return;
    // The result's own lines on the same terminal would run through the bar.
    if (writes_result && result_on_terminal_) {
        // Nothing clears quiet_ again, so later steps stay hidden too.
        quiet_ = true;
        erase();
        return;
    }
    if (shown()) draw();
}

void Progress::finish() {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
    }
    wake_.notify_all();
    // Joined with the mutex released: run() has to take it again to see finished_ and return, so
    // holding it here would deadlock.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    if (terminal_) {
        // The terminal gets its line back.
        erase();
    } else if (asked_ && !what_.empty()) {
        draw();
        write_error("\n");
    }
}

void Progress::run() {
    std::unique_lock lock(mutex_);
    // The wait releases the mutex while it sleeps and holds it again for draw(); a timeout gives
    // false and so one redraw.
    while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return finished_; }))
        if (shown()) draw();
}

// The step's line, over the one before on a terminal; called with the mutex held.
void Progress::draw() {
    if (quiet_ || what_.empty()) return;
    const std::uint64_t done = done_.load(std::memory_order_relaxed);
    std::string line = what_ + "  ";
    if (whole_ > 0) {
        constexpr int kWidth = 24;
        // Capped at 1 so that a count past the whole cannot make kWidth - filled negative. For 30
        // of 120, part is 0.25: 6 '#', 18 '.' and 25%.
        const double part = std::min(1.0, static_cast<double>(done) / static_cast<double>(whole_));
        const int filled = static_cast<int>(part * kWidth);
        line.append("[").append(static_cast<std::size_t>(filled), '#');
        line.append(static_cast<std::size_t>(kWidth - filled), '.').append("] ");
        char percent[8];
        std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(part * 100));
        line += percent;
    } else if (done > 0) {
        line.append(grouped(done)).append(" ").append(unit_);
    } else {
        line += "...";
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "  %.1f s", std::chrono::duration<double>(Clock::now() - start_).count());
    line += seconds;
    if (!terminal_) {
        write_error(line);
        return;
    }
    // Spaces over what a longer line before left.
    const std::size_t width = line.size();
    if (width < shown_width_) line += std::string(shown_width_ - width, ' ');
    shown_width_ = std::max(shown_width_, width);
    write_error(line.insert(0, 1, '\r'));
    drawn_ = true;
}

// Called with the mutex held.
void Progress::erase() {
    if (!drawn_) return;
    // The two extra places hold carriage returns: one goes to the line's start before the spaces,
    // the other back there after them.
    std::string blank(shown_width_ + 2, ' ');
    blank.front() = blank.back() = '\r';
    write_error(blank);
    drawn_ = false;
}

CountedFile::CountedFile(const std::string& path, Progress& progress) : progress_(progress) {
    file_.open(path, std::ios::in | std::ios::binary);
}

CountedFile::int_type CountedFile::underflow() {
    const int_type ch = file_.sbumpc();
    if (traits_type::eq_int_type(ch, traits_type::eof())) return ch;
    progress_.add(1);
    one_ = traits_type::to_char_type(ch);
    setg(&one_, &one_, &one_ + 1);
    return ch;
}

std::streamsize CountedFile::xsgetn(char* s, std::streamsize n) {
    std::streamsize got = 0;
    // A character that underflow() fetched but nobody consumed goes out first. It was counted
    // there, so only the bytes read below are added: a read of 10 after a peek adds 9.
    if (gptr() < egptr() && n > 0) {
        *s++ = *gptr();
        gbump(1);
        --n;
        got = 1;
    }
    const std::streamsize read = file_.sgetn(s, n);
    progress_.add(static_cast<std::uint64_t>(read));
    return got + read;
}

CountedOutput::int_type CountedOutput::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    if (!lines_ || traits_type::to_char_type(ch) == '\n') progress_.add(1);
    return to_.sputc(traits_type::to_char_type(ch));
}

std::streamsize CountedOutput::xsputn(const char* s, std::streamsize n) {
    const std::streamsize put = to_.sputn(s, n);
    if (!lines_) {
        progress_.add(static_cast<std::uint64_t>(put));
    } else {
        std::uint64_t ends = 0;
        // Each search resumes just past the line end found; at the end of the text the length is 0
        // and memchr gives null.
        for (const char *at = s, *end = s + put; (at = static_cast<const char*>(std::memchr(at, '\n', end - at)));
             ++at)
            ++ends;
        progress_.add(ends);
    }
    return put;
}

}  // namespace barwise::cli
