#pragma once

#include "host/engine.h"

namespace barwise {

// Waits for what an instance loads in the background (server data): runs the
// event loop until no load is in flight and no recompute is pending, each
// wait bounded by the time-out. A load that ends starts the recompute, which
// may ask for another range (the newest bars, say); that is waited for too.
class BackgroundWait {
public:
    BackgroundWait(EventLoop& loop, const HostedInstance& instance, double timeout_seconds)
        : loop_(loop), instance_(instance), timeout_(timeout_seconds) {}

    // After a step that may have started a load; false once a wait ran out of time.
    bool operator()();

    // A load was waited for: the instance's status text then tells whether it brought data.
    bool waited() const { return waited_; }
    // No wait ran out of time.
    bool complete() const { return complete_; }

private:
    EventLoop& loop_;
    const HostedInstance& instance_;
    double timeout_;
    bool waited_ = false;
    bool complete_ = true;
};

// Runs the event loop until the instance's timers have asked for a redraw
// once, at most `seconds`: an indicator that shows a status text sets it then.
void wait_for_first_redraw(EventLoop& loop, const HostedInstance& instance, double seconds);

}  // namespace barwise
