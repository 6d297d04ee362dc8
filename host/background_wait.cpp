/*
 * Runs the event loop until an instance's loads settle, or up to a time limit.
 */
#include "host/background_wait.h"

namespace barwise {

bool BackgroundWait::operator()() {
    if (!complete_) return false;
    if (instance_.stopped() || !instance_.awaiting_data()) return true;
    waited_ = true;
    complete_ = loop_.run_until([&] { return !instance_.awaiting_data(); }, timeout_);
    return complete_;
}

void wait_for_first_redraw(EventLoop& loop, const HostedInstance& instance, double seconds) {
    // Counted before the loop runs: redraws already asked for do not count.
    const int before = instance.redraw_requests();
    loop.run_until([&] { return instance.stopped() || instance.redraw_requests() > before; }, seconds);
}

}  // namespace barwise
