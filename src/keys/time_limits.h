// Time limits of key-service requests: connecting, and the whole exchange.
// A silent or stalled service then fails the request with the HTTP client's
// time-out text instead of holding an export or a decryption forever. The
// limits are process-wide (the headless host's test option shortens them);
// the functions are thread-safe.
#pragma once

#include <chrono>

namespace dv::keys {

struct TimeLimits {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds total;
};

inline constexpr TimeLimits default_time_limits{std::chrono::seconds(10), std::chrono::seconds(30)};

// The limits every later key-service request uses.
void set_time_limits(TimeLimits limits);
TimeLimits time_limits();

}  // namespace dv::keys
