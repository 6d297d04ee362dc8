#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace barwise {

// Seconds on a monotonic scale; replaceable so tests advance time by hand.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now_seconds() const = 0;
    // The current date, an OLE date (UTC): the system's unless a clock says otherwise.
    virtual double now_date() const;
};

class SystemClock : public Clock {
public:
    double now_seconds() const override;
};

// Its date moves with its seconds, from 2024-01-01 00:00 at second 0 unless set.
class ManualClock : public Clock {
public:
    double now_seconds() const override { return now_; }
    void set(double seconds) { now_ = seconds; }
    double now_date() const override { return date_at_zero_ + now_ / 86400; }
    void set_date(double date) { date_at_zero_ = date - now_ / 86400; }

private:
    double now_ = 0;
    double date_at_zero_ = 45292;
};

// Host timers, all fired on the one host thread.
class EventLoop {
public:
    using Fire = std::function<void(int cookie)>;

    explicit EventLoop(std::unique_ptr<Clock> clock = nullptr);

    // A timer firing every `seconds` (at least 1) until stopped; returns its id.
    int start_timer(int cookie, int seconds, Fire fire, const void* owner);
    void stop_timer(int id);
    void stop_timers_of(const void* owner);
    bool has_timers() const { return !timers_.empty(); }

    // A callable that any thread may call, also after the loop is gone: it
    // makes the timer due at once and wakes run_until, so that the end of a
    // background operation is seen without waiting for the timer's interval.
    std::function<void()> waker(int timer_id);

    // A completion of a host operation: fired once, on the host thread, by
    // the next run_due (or run_posted), in the order posted.
    void post(int cookie, Fire fire, const void* owner);
    // Fires the completions posted so far, and those they post; no timers.
    void run_posted();

    double now() const { return clock_->now_seconds(); }
    double now_date() const { return clock_->now_date(); }
    // Fires the posted completions, then every timer that is due, oldest deadline first.
    void run_due();
    // With a ManualClock: moves time forward, firing timers in time order.
    void advance(double seconds);
    // Runs until done() holds or the time-out passes; returns whether done()
    // held. With a ManualClock the time-out is in the clock's own seconds.
    bool run_until(const std::function<bool()>& done, double timeout_seconds);

private:
    struct Timer {
        int id, cookie, interval;
        double due;
        Fire fire;
        const void* owner;
    };
    Timer* next_due();
    // Makes the timers woken since the last call due now.
    void take_wakeups();

    struct Posted {
        int cookie;
        Fire fire;
        const void* owner;
    };
    std::vector<Posted> posted_;

    struct Wakeups;
    std::shared_ptr<Wakeups> wakeups_;
    std::unique_ptr<Clock> clock_;
    std::vector<Timer> timers_;
    int next_id_ = 1;
};

}  // namespace barwise
