// The HTTP client of one upload or resumed upload: one libcurl handle for
// all its requests, so that connections to the upload service and to the
// storage service are reused.
//
// Requests that carry the identity token (post_json, get) go only over
// https, or plain http to a loopback address (local testing); redirects are
// never followed; a header value with a control character is refused
// rather than sent. A part PUT sends exactly the given bytes and no header
// of ours. Connecting has a time limit and a transfer that stalls (no byte
// moving for stall_seconds) fails instead of hanging the upload, while a
// slow but moving transfer of a 10 MiB part is never cut short. Failures
// that leave no reply carry the HTTP client's own description, never a
// header value. One client per task; not thread-safe.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/handle.h"
#include "core/result.h"

namespace dv::upload {

inline constexpr long connect_timeout_seconds = 30;
inline constexpr long stall_seconds = 120;

struct HttpReply {
  long status = 0;
  std::string body;  // raw bytes
  // The body was cut off after the status line arrived: the fault.
  std::optional<std::string> body_error;
  std::optional<std::string> etag;  // raw "ETag" header value when present
  bool ok() const { return status >= 200 && status <= 299; }
};

class HttpClient {
 public:
  static Result<HttpClient> create();

  // POST of a compact JSON body with Content-Type "application/json" and
  // Authorization "Bearer {token}".
  Result<HttpReply> post_json(const std::string& url, std::string_view token,
                              std::string_view body);
  // GET with Authorization "Bearer {token}" and no body.
  Result<HttpReply> get(const std::string& url, std::string_view token);
  // PUT of `data` to a presigned address.
  Result<HttpReply> put(const std::string& url, std::span<const char> data);

 private:
  explicit HttpClient(Handle<CURL, &curl_easy_cleanup> curl) : curl_(std::move(curl)) {}
  Result<HttpReply> perform(const std::string& url, curl_slist* headers);
  Handle<CURL, &curl_easy_cleanup> curl_;
};

// "{code} {reason phrase}", or "{code} <unknown status code>".
std::string status_text(long status);

}  // namespace dv::upload
