// One HTTP POST to the key service, internal to the keys module.
//
// Each call makes its own libcurl handle and drops it at the end: nothing is
// shared or reused between calls. Requests carry identity tokens and key
// material, so they go only over https, or plain http to a loopback address
// (local testing); redirects are never followed; header values with control
// characters are refused rather than sent. Connecting and the whole exchange
// are bounded by the process-wide time limits (time_limits.h). Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "keys/time_limits.h"

namespace dv::keys {
namespace detail {

struct HttpHeader {
  std::string_view name;
  std::string_view value;
};

struct HttpReply {
  long status = 0;
  std::string body;
  // The body was cut off (a time-out or a dropped connection after the
  // status line): the description of the fault.
  std::optional<std::string> body_error;
  std::string content_type;
};

// Fails when the request was not sent or got no reply at all, with a
// description that never includes header values.
Result<HttpReply> post(const std::string& url, const std::vector<HttpHeader>& headers,
                       std::string_view body);

// The body as text: the charset of the Content-Type, else UTF-8, with each
// invalid sequence replaced by U+FFFD.
std::string reply_text(const HttpReply& reply);

// "{code} {reason phrase}", or "{code} <unknown status code>".
std::string status_text(long status);

}  // namespace detail
}  // namespace dv::keys
