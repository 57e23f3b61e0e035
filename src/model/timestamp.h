// RFC 3339 timestamps as the system writes them: UTC, "T" between date and
// time, a fraction of the second only when it is not zero (3, 6 or 9 digits,
// the fewest that show it exactly), and the offset "+00:00", never "Z".
// Thread-safe.
#pragma once

#include <chrono>
#include <string>

namespace dv {

std::string rfc3339(std::chrono::system_clock::time_point t);
std::string rfc3339_now();

}  // namespace dv
