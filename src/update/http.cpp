/*
 * Validates updater addresses and performs GETs with libcurl. check_address parses a URL with
 * libcurl's URL API and accepts https, or http only when loopback_host approves the host. http_get
 * makes a fresh handle per call, limits protocols and redirects, collects the body through
 * append_body and returns whatever status arrives; status_text turns a code into a status-line
 * text.
 */
#include "update/http.h"

#include "net/http_status.h"

#include <curl/curl.h>

#include <mutex>

#include "core/handle.h"

namespace dv::update {
namespace {

using Curl = Handle<CURL, &curl_easy_cleanup>;
using CurlList = Handle<curl_slist, &curl_slist_free_all>;
using CurlUrl = Handle<CURLU, &curl_url_cleanup>;
using CurlText = Handle<char, &curl_free>;

// Limits only connecting; a transfer as a whole has no overall time limit beyond the stall rule.
constexpr long connect_timeout_seconds = 30;
// A transfer slower than one byte per second for this long is given up.
constexpr long stall_timeout_seconds = 60;
constexpr long max_redirects = 5;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The IPv6 loopback matches only as the exact text "[::1]", brackets included.
bool loopback_host(std::string_view host) {
  if (ascii_iequal(host, "localhost") || host == "[::1]") return true;
  // Dotted IPv4 in 127.0.0.0/8; libcurl has normalised the address already.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

}  // namespace

Status check_address(std::string_view what, const std::string& url) {
  CurlUrl handle(curl_url());
  auto invalid = [&] { return fail(std::string(what) + " is not a valid address: " + url); };
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return invalid();
  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return invalid();
  CurlText scheme(raw);
  std::string_view s(scheme.get());
  // Any other scheme, such as ftp or file, falls through to the https message.
  if (s == "https") return ok();
  if (s == "http") {
    raw = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return invalid();
    CurlText host(raw);
    if (loopback_host(host.get())) return ok();
  }
  return fail(std::string(what) +
              " must be an https address (plain http only on a loopback host): " + url);
}

Result<HttpResponse> http_get(const std::string& url, const std::vector<std::string>& headers) {
  global_init();
  Curl curl(curl_easy_init());
  if (!curl) return fail("cannot create an HTTP client");
  CurlList list;
  for (const auto& h : headers) {
    curl_slist* grown = curl_slist_append(list.get(), h.c_str());
    if (grown == nullptr) return fail("out of memory");
    list.release();
    list.reset(grown);
  }
  HttpResponse response;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The first request may be plain http, but every redirect must lead to https; more than five
  // redirects fail the call.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, max_redirects);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(user_agent).c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(c);
  // libcurl's detailed message is preferred; the generic text for the code is used only when the
  // buffer stayed empty.
  if (rc != CURLE_OK) return fail(error[0] != '\0' ? std::string(error) : curl_easy_strerror(rc));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  // A 404 or 500 still returns a response here; callers judge the status themselves.
  return response;
}

std::string status_text(long code) {
  std::string text = std::to_string(code);
  std::string_view phrase = net::reason_phrase(code);
  if (!phrase.empty()) text.append(" ").append(phrase);
  return text;
}

}  // namespace dv::update
