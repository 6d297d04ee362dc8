/*
 * Runs timers and posted completions on one thread against a replaceable clock. run_due is the
 * core pass: it takes in wakeups, drains the completions, then fires the due timers; advance and
 * run_until both drive it. Only the Wakeups block is shared between threads, under its mutex. The
 * timer and completion lists have no lock, so they belong to the host thread.
 */
#include "host/event_loop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/dates.h"

namespace barwise {

// Shared with the callables waker() hands out, which may outlive the loop.
struct EventLoop::Wakeups {
    std::mutex mutex;
    std::condition_variable signal;
    std::vector<int> timer_ids;
};

double SystemClock::now_seconds() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double Clock::now_date() const { return barwise::now(); }

EventLoop::EventLoop(std::unique_ptr<Clock> clock)
    : wakeups_(std::make_shared<Wakeups>()), clock_(clock ? std::move(clock) : std::make_unique<SystemClock>()) {}

std::function<void()> EventLoop::waker(int timer_id) {
    // Captures the shared block and not the loop, so a late call only adds an id that nobody
    // reads.
    return [wakeups = wakeups_, timer_id] {
        {
            std::lock_guard lock(wakeups->mutex);
            wakeups->timer_ids.push_back(timer_id);
        }
        wakeups->signal.notify_all();
    };
}

void EventLoop::take_wakeups() {
    std::vector<int> ids;
    {
        std::lock_guard lock(wakeups_->mutex);
        ids.swap(wakeups_->timer_ids);
    }
    const double at = now();
    // Ids of timers stopped meanwhile match nothing. The minimum leaves an overdue timer its older
    // deadline.
    for (int id : ids)
        for (auto& t : timers_)
            if (t.id == id) t.due = std::min(t.due, at);
}

int EventLoop::start_timer(int cookie, int seconds, Fire fire, const void* owner) {
    int id = next_id_++;
    int interval = std::max(1, seconds);
    timers_.push_back(Timer{id, cookie, interval, now() + interval, std::move(fire), owner});
    return id;
}

void EventLoop::stop_timer(int id) {
    std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
}

void EventLoop::stop_timers_of(const void* owner) {
    std::erase_if(timers_, [owner](const Timer& t) { return t.owner == owner; });
    std::erase_if(posted_, [owner](const Posted& e) { return e.owner == owner; });
}

void EventLoop::post(int cookie, Fire fire, const void* owner) { posted_.push_back(Posted{cookie, std::move(fire), owner}); }

void EventLoop::run_posted() {
    // One at a time from the front: a handler may post more or drop the rest of its owner's.
    while (!posted_.empty()) {
        Posted event = std::move(posted_.front());
        posted_.erase(posted_.begin());
        event.fire(event.cookie);
    }
}

EventLoop::Timer* EventLoop::next_due() {
    Timer* next = nullptr;
    // The strict comparison lets the timer started first win a tie.
    for (auto& t : timers_)
        if (!next || t.due < next->due) next = &t;
    return next;
}

void EventLoop::run_due() {
    take_wakeups();
    run_posted();
    // Fixed once, so timers falling due while handlers run wait for the next pass.
    const double limit = now();
    while (Timer* t = next_due()) {
        if (t->due > limit) break;
        // Moved on before the call, after which t may dangle. A late timer catches up: due at 10
        // with interval 5 and limit 21, it fires three times and is next due at 25.
        t->due += t->interval;
        // Copied: the handler may start or stop timers.
        Fire fire = t->fire;
        int cookie = t->cookie;
        fire(cookie);
    }
}

void EventLoop::advance(double seconds) {
    auto* manual = dynamic_cast<ManualClock*>(clock_.get());
    if (!manual) return;
    const double target = manual->now_seconds() + seconds;
    take_wakeups();
    run_posted();
    while (Timer* t = next_due()) {
        if (t->due > target) break;
        // Stops at each deadline: from 0, advance(5) fires a 2 second timer at 2 and 4, then ends
        // at 5. The maximum keeps an overdue timer from turning the clock back.
        manual->set(std::max(manual->now_seconds(), t->due));
        run_due();
    }
    manual->set(target);
}

bool EventLoop::run_until(const std::function<bool()>& done, double timeout_seconds) {
    const double deadline = now() + timeout_seconds;
    while (!done()) {
        if (now() >= deadline) return false;
        run_due();
        if (done()) break;
        double wait = deadline - now();
        if (Timer* t = next_due()) wait = std::min(wait, t->due - now());
        // Zero if a deadline passed meanwhile; at most 50 ms, so done() is asked again even when
        // no waker calls.
        wait = std::clamp(wait, 0.0, 0.05);
        if (dynamic_cast<ManualClock*>(clock_.get())) {
            // Time moves only by hand here: move it, and give background work a moment.
            advance(std::max(wait, 0.001));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            // A waker cuts the wait short.
            std::unique_lock lock(wakeups_->mutex);
            // The predicate is tested under the lock, so a wakeup arriving just before the wait is
            // not lost.
            wakeups_->signal.wait_for(lock, std::chrono::duration<double>(wait),
                                      [&] { return !wakeups_->timer_ids.empty(); });
        }
    }
    return true;
}

}  // namespace barwise
