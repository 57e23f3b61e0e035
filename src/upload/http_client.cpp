/*
 * Wraps one libcurl easy handle for three kinds of request: a JSON POST and a GET that carry a
 * bearer token, and a token-free PUT of a part from memory. Each request first checks its address
 * with check_url and sets its own options, then goes through perform. perform adds the shared
 * limits, collects the body and ETag, and resets the handle so the next request starts clean on
 * the same handle. A transport failure before any status becomes an error, while a failure after a
 * status arrives in the reply as body_error.
 */
#include "upload/http_client.h"

#include "net/http_status.h"
#include "net/loopback.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <mutex>

namespace dv::upload {
namespace {

using CurlHeaders = Handle<curl_slist, &curl_slist_free_all>;
using CurlUrl = Handle<CURLU, &curl_url_cleanup>;
using CurlText = Handle<char, &curl_free>;

void global_init() {
  // curl_global_init is not thread-safe, so it runs exactly once, before the first handle exists,
  // whichever thread creates the first client.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) { return net::ascii_lower(s); }
using net::is_loopback_host;

struct UrlCheck {
  bool loopback = false;
};

// Checks the address before anything is sent. `carries_token`: plain http
// is allowed only to loopback, so the identity token never crosses the
// network in the clear.
Result<UrlCheck> check_url(const std::string& url, bool carries_token) {
  // Parsed with libcurl's URL API; a parse failure, or a missing scheme or host, fails before any
  // connection is made.
  CurlUrl handle(curl_url());
  if (!handle) return fail("out of memory");
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return fail("builder error for url (" + url + "): " + curl_url_strerror(rc));
  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK)
    return fail("builder error for url (" + url + "): no scheme");
  CurlText scheme(raw);
  raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK)
    return fail("builder error for url (" + url + "): no host");
  CurlText host(raw);
  // The scheme is compared case-insensitively. https passes for any host, plain http to a host
  // that is not loopback passes only for the token-free PUT, and any other scheme fails.
  std::string scheme_text = lower(scheme.get());
  UrlCheck check{is_loopback_host(host.get())};
  if (scheme_text == "https") return check;
  if (scheme_text == "http") {
    if (check.loopback || !carries_token) return check;
    return fail("refusing to send the identity token over plain http to " +
                std::string(host.get()) + "; the upload service must use https");
  }
  return fail("builder error for url (" + url + "): unsupported URL scheme " + scheme_text);
}

Result<void> append_header(CurlHeaders& list, std::string_view name, std::string_view value) {
  // Field values may hold tabs but no other control character; a line
  // break here would let a value inject headers of its own.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F)
      return fail("invalid value for header " + std::string(name));
  }
  std::string line(name);
  line += ": ";
  line += value;
  // libcurl returns the list head, which is the same pointer when the list already had entries;
  // releasing first keeps reset from freeing the list it is handed back. On failure the old list
  // stays owned.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return fail("out of memory");
  (void)list.release();
  list.reset(grown);
  return {};
}

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  // Returning the full count tells libcurl the data was taken; a smaller value would abort the
  // transfer.
  static_cast<HttpReply*>(user)->body.append(data, size * count);
  return size * count;
}

size_t collect_header(char* data, size_t size, size_t count, void* user) {
  std::string_view line(data, size * count);
  auto* reply = static_cast<HttpReply*>(user);
  // A new status line (after "100 Continue") starts a new header block.
  if (line.starts_with("HTTP/")) reply->etag.reset();
  std::size_t colon = line.find(':');
  // Header names match case-insensitively. The value loses its surrounding blanks and its CR LF
  // line end, and a later ETag line replaces an earlier one.
  if (colon != std::string_view::npos && lower(line.substr(0, colon)) == "etag") {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t'))
      value.remove_suffix(1);
    reply->etag = std::string(value);
  }
  return size * count;
}

struct PutSource {
  std::span<const char> data;
  std::size_t sent = 0;
};

size_t read_part(char* buffer, size_t size, size_t count, void* user) {
  auto* src = static_cast<PutSource*>(user);
  // Copies at most what libcurl asks for from the unsent rest; a return of 0 once everything is
  // sent ends the request body.
  std::size_t n = std::min(size * count, src->data.size() - src->sent);
  std::memcpy(buffer, src->data.data() + src->sent, n);
  src->sent += n;
  return n;
}

}  // namespace

// A code without a known phrase gives "{code} <unknown status code>".
std::string status_text(long status) {
  std::string_view phrase = net::reason_phrase(status);
  return std::to_string(status) + " " +
         std::string(phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

Result<HttpClient> HttpClient::create() {
  global_init();
  Handle<CURL, &curl_easy_cleanup> curl(curl_easy_init());
  if (!curl) return fail("could not create an HTTP client");
  return HttpClient(std::move(curl));
}

Result<HttpReply> HttpClient::perform(const std::string& url, curl_slist* headers) {
  (void)url;
  CURL* c = curl_.get();
  HttpReply reply;
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  // Only http and https are allowed and redirects are not followed, so a 3xx comes back as the
  // reply instead of carrying the request elsewhere.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // NOSIGNAL keeps libcurl from using signals for its timeouts, as transfers on several threads
  // require.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
  // A transfer moving less than 1 byte per second for stall_seconds in a row is aborted, so a
  // stalled connection fails instead of hanging.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_seconds);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
  CURLcode rc = curl_easy_perform(c);
  // Read before the reset; a status of 0 means no response status arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  std::string what = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc);
  // Options point at this call's locals and headers: clear them for the
  // next request while the handle keeps its connections.
  curl_easy_reset(c);
  // A failure before any status is a plain error. A failure after a status returns the reply with
  // body_error set, so callers still see the status and know the body may be partial.
  if (rc != CURLE_OK) {
    if (reply.status == 0) return fail(what);
    reply.body_error = what;
  }
  return reply;
}

Result<HttpReply> HttpClient::post_json(const std::string& url, std::string_view token,
                                        std::string_view body) {
  auto check = check_url(url, true);
  if (!check) return check.take_error();
  CurlHeaders headers;
  std::string authorization = "Bearer " + std::string(token);
  if (auto r = append_header(headers, "Content-Type", "application/json"); !r)
    return r.take_error();
  if (auto r = append_header(headers, "Authorization", authorization); !r) return r.take_error();
  CURL* c = curl_.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // A loopback service is reached directly, never through a proxy.
  if (check->loopback) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  // The body is not copied; libcurl reads it from body.data() during perform, which returns before
  // the caller's body goes away, and the explicit size means no terminating NUL is needed.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  return perform(url, headers.get());
}

Result<HttpReply> HttpClient::get(const std::string& url, std::string_view token) {
  auto check = check_url(url, true);
  if (!check) return check.take_error();
  CurlHeaders headers;
  std::string authorization = "Bearer " + std::string(token);
  if (auto r = append_header(headers, "Authorization", authorization); !r) return r.take_error();
  CURL* c = curl_.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (check->loopback) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  return perform(url, headers.get());
}

Result<HttpReply> HttpClient::put(const std::string& url, std::span<const char> data) {
  // false because the PUT carries no token, so plain http to any host passes the check.
  auto check = check_url(url, false);
  if (!check) return check.take_error();
  // libcurl would add "Expect: 100-continue" to a large PUT and wait for
  // the interim reply; presigned part addresses need no such handshake, so
  // the request goes out with nothing but what HTTP itself requires.
  CurlHeaders headers;
  curl_slist* grown = curl_slist_append(nullptr, "Expect:");
  if (grown == nullptr) return fail("out of memory");
  headers.reset(grown);
  PutSource source{data};
  CURL* c = curl_.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (check->loopback) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  // The exact size becomes the Content-Length, and read_part stops supplying bytes at that size.
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
  curl_easy_setopt(c, CURLOPT_READFUNCTION, read_part);
  curl_easy_setopt(c, CURLOPT_READDATA, &source);
  return perform(url, headers.get());
}

}  // namespace dv::upload
