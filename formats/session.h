#pragma once

#include <string_view>

#include "market_summary/loader.h"

namespace barwise {

// The trading property that holds the market-summary server's session
// identifier, and the environment variable the command also reads it from so
// that it need not appear on a command line. The value is a credential: the
// command never prints it.
inline constexpr std::string_view kSessionProperty = trading_property::kSessionId;
inline constexpr const char* kSessionEnvironment = "BARWISE_SESSION_ID";

}  // namespace barwise
