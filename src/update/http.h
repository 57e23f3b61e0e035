// The updater's HTTP side: which addresses it may talk to, one GET request
// over libcurl, and the status line text of a response code.
//
// Only https addresses are accepted, plus plain http to a loopback host
// (localhost, 127.0.0.0/8, ::1) for local testing; redirects are followed
// to https addresses only. Certificates are checked. http_get fails with
// libcurl's reason when no response arrives; any status is a response.
// Thread-safe: each call uses its own handle.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dv::update {

// Fails with "{what} must be an https address (plain http only on a
// loopback host): {url}" or "{what} is not a valid address: {url}".
Status check_address(std::string_view what, const std::string& url);

struct HttpResponse {
  long status = 0;
  std::string body;
};

// headers: complete header lines ("Accept: application/json").
Result<HttpResponse> http_get(const std::string& url, const std::vector<std::string>& headers);

// "404 Not Found": the code, one space and the standard reason phrase (the
// code alone when it has none).
std::string status_text(long code);

inline constexpr std::string_view user_agent = "davevozorar-updater/2.14.0";

}  // namespace dv::update
