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
};

class SystemClock : public Clock {
public:
    double now_seconds() const override;
};

class ManualClock : public Clock {
public:
    double now_seconds() const override { return now_; }
    void set(double seconds) { now_ = seconds; }

private:
    double now_ = 0;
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

    double now() const { return clock_->now_seconds(); }
    // Fires every timer that is due, oldest deadline first.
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

    struct Wakeups;
    std::shared_ptr<Wakeups> wakeups_;
    std::unique_ptr<Clock> clock_;
    std::vector<Timer> timers_;
    int next_id_ = 1;
};

}  // namespace barwise
