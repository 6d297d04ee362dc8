#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

namespace barwise::cli {

// What a long run is doing, on stderr: the step (reading, computing,
// writing), how far it is (a bar where the whole is known, a count where it
// is not) and the time so far. On a terminal, one line that rewrites itself,
// shown once the run passes about two seconds (from the start when asked
// for, --progress), hidden while the result goes to the same terminal and
// erased when done; a thread of its own draws it, so that the work pays only
// for the counts it stores. Elsewhere, only when asked: one line per step as
// it ends.
class Progress {
public:
    explicit Progress(bool asked);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // A step begins: what it does ("reading prices.csv"), the whole it goes
    // through (0 when unknown), the unit of its count ("rows", "bytes") and
    // whether it writes the result to standard output.
    void step(std::string what, std::uint64_t whole, std::string unit, bool writes_result = false);
    // How far the step is.
    void advance(std::uint64_t done) { done_.store(done, std::memory_order_relaxed); }
    void add(std::uint64_t more) { done_.fetch_add(more, std::memory_order_relaxed); }
    // The run is over: the line is finished (a terminal's erased) before
    // anything else goes to stderr.
    void finish();

private:
    bool shown() const;
    void run();
    void draw();
    void erase();

    const bool asked_, terminal_, result_on_terminal_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string what_, unit_;
    std::uint64_t whole_ = 0;
    std::atomic<std::uint64_t> done_{0};
    bool quiet_ = false, finished_ = false, drawn_ = false;
    std::size_t shown_width_ = 0;
    std::thread thread_;
};

// A file read through a count of its bytes for the progress line.
class CountedFile : public std::streambuf {
public:
    CountedFile(const std::string& path, Progress& progress);
    bool is_open() const { return file_.is_open(); }

private:
    int_type underflow() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;

    std::filebuf file_;
    Progress& progress_;
    char one_ = 0;
};

// Output handed on to another stream buffer, counted for the progress line
// (lines when `lines`, else bytes).
class CountedOutput : public std::streambuf {
public:
    CountedOutput(std::streambuf& to, Progress& progress, bool lines) : to_(to), progress_(progress), lines_(lines) {}

private:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int sync() override { return to_.pubsync(); }

    std::streambuf& to_;
    Progress& progress_;
    const bool lines_;
};

}  // namespace barwise::cli
