/*
 * Sends one POST through libcurl. check_url vets the scheme and host and reports whether the host
 * is loopback. post then builds the header list, applies the current time limits and the loopback
 * no-proxy rule, and gathers the reply through collect_body. The only shared state is the pair of
 * atomic millisecond limits, written by set_time_limits and read once per request, plus the
 * one-time libcurl global initialisation.
 */
#include "keys/http_exchange.h"

#include "net/loopback.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <mutex>

#include "core/handle.h"

namespace dv::keys {
namespace {

// These are atomics so that set_time_limits can run while requests on other threads read them.
std::atomic<long long> connect_ms{default_time_limits.connect.count()};
std::atomic<long long> total_ms{default_time_limits.total.count()};

using Curl = Handle<CURL, &curl_easy_cleanup>;
using CurlHeaders = Handle<curl_slist, &curl_slist_free_all>;
using CurlUrl = Handle<CURLU, &curl_url_cleanup>;
using CurlText = Handle<char, &curl_free>;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) { return net::ascii_lower(s); }
using net::is_loopback_host;

// Checks the address before anything is sent; says whether it is loopback.
Result<bool> check_url(const std::string& url) {
  CurlUrl handle(curl_url());
  if (!handle) return fail("out of memory");
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return fail("invalid URL: " + std::string(curl_url_strerror(rc)));
  // Each part libcurl hands out is owned by a CurlText and freed with curl_free. raw is cleared
  // before it is reused for the host.
  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK)
    return fail("invalid URL: no scheme");
  CurlText scheme(raw);
  raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK)
    return fail("invalid URL: no host");
  CurlText host(raw);
  std::string scheme_text = lower(scheme.get());
  bool loopback = is_loopback_host(host.get());
  if (scheme_text == "https") return loopback;
  if (scheme_text == "http") {
    if (loopback) return true;
    return fail("refusing to send credentials over plain http to " + std::string(host.get()) +
                "; the key service must use https");
  }
  return fail("unsupported URL scheme " + scheme_text);
}

// Returning the full byte count tells libcurl the chunk was taken; a shorter count would abort the
// transfer.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

void set_time_limits(TimeLimits limits) {
  connect_ms = limits.connect.count();
  total_ms = limits.total.count();
}

TimeLimits time_limits() {
  return {std::chrono::milliseconds(connect_ms.load()), std::chrono::milliseconds(total_ms.load())};
}

namespace detail {

Result<HttpReply> post(const std::string& url, const std::vector<HttpHeader>& headers,
                       std::string_view body) {
  global_init();
  auto loopback = check_url(url);
  if (!loopback) return loopback.take_error();

  CurlHeaders list;
  for (const HttpHeader& h : headers) {
    // HTTP field values may hold tabs but no other control character; a
    // line break here would let a value inject headers of its own.
    for (unsigned char c : h.value) {
      // For example, a value holding "\r\n" is refused. The error names the header but never shows
      // its value.
      if ((c < 0x20 && c != '\t') || c == 0x7F)
        return fail("invalid value for header " + std::string(h.name));
    }
    // "name;" is libcurl's way to send a header with an empty value
    // ("name:" would remove the header instead).
    std::string line(h.name);
    line += h.value.empty() ? ";" : ": ";
    line += h.value;
    // curl_slist_append returns the head of the grown list, or null on failure. release and then
    // reset move ownership to that head without freeing the nodes it still links to.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return fail("out of memory");
    (void)list.release();
    list.reset(grown);
  }

  Curl curl(curl_easy_init());
  if (!curl) return fail("could not create an HTTP client");
  HttpReply reply;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // The limits are read once here, so a concurrent change takes effect from the next request.
  TimeLimits limits = time_limits();
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // NOSIGNAL stops libcurl from using signals for its time-outs, which matters when several
  // threads post at once.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  // A loopback service is reached directly, never through a proxy from
  // the environment.
  if (*loopback) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // libcurl sends the body straight from this buffer without copying it, which works because body
  // outlives curl_easy_perform. The explicit size means the body need not be NUL-terminated.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);

  CURLcode rc = curl_easy_perform(c);
  // The status is read even after a failed transfer, and it stays 0 when no status line arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  char* content_type = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
    reply.content_type = content_type;
  if (rc != CURLE_OK) {
    std::string what = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
    // No status means nothing usable came back, so the call fails. With a status, the reply is
    // kept and body_error records that its body was cut off.
    if (reply.status == 0) return fail(what);
    reply.body_error = what;
  }
  return reply;
}

}  // namespace detail
}  // namespace dv::keys
