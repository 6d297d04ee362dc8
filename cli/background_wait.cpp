/*
 * Runs the event loop until an instance has its data; after one timeout, later calls return false
 * immediately.
 */
#include "cli/background_wait.h"

namespace barwise::cli {

bool BackgroundWait::operator()() {
    if (!complete_) return false;
    if (instance_.stopped() || !instance_.awaiting_data()) return true;
    waited_ = true;
    complete_ = loop_.run_until([&] { return !instance_.awaiting_data(); }, timeout_);
    return complete_;
}

}  // namespace barwise::cli
