// Standard HTTP reason phrases, for error texts that name a status the way
// users see it ("404 Not Found"). Pure lookup; thread-safe.
#pragma once

#include <string_view>

namespace dv::net {

// The registered reason phrase of `status`, or an empty view when the code
// has none.
std::string_view reason_phrase(long status);

}  // namespace dv::net
