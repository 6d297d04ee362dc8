#pragma once

#include <stdexcept>
#include <string>

namespace barwise {

// The one failure that crosses an entry point: the instance stops and the host
// shows the message. Thrown by a module (through Instance::fail) or by a series
// that is asked to hold something it must not.
class Stop : public std::runtime_error {
public:
    explicit Stop(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace barwise
