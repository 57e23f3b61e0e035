/*
 * Implements the caller side of Telemetry: configure stores the endpoint, key and enabled flag and
 * starts the sender thread once, set_token stores the credentials, and emit cleans an event
 * outside the lock before appending it to the bounded queue. Settings and queue change only under
 * mutex_; the interval, time-out and stop flag are atomics the sender reads each cycle.
 * Destruction sets the stop flag, wakes the sender and joins it.
 */
#include "telemetry/telemetry.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <utility>

#include "core/handle.h"
#include "telemetry/clean.h"

namespace dv::telemetry {
namespace {

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Any level other than the four known words is recorded as "info"; the match is exact, so "WARN"
// also becomes "info".
std::string level_word(std::string_view level) {
  if (level == "info" || level == "warn" || level == "debug" || level == "error")
    return std::string(level);
  return "info";
}

std::optional<std::string> non_empty(std::optional<std::string_view> v) {
  if (!v || v->empty()) return std::nullopt;
  return std::string(*v);
}

// Brackets of an IPv6 literal are stripped and letters lowered first, so "[::1]" and "LOCALHOST"
// both count; any 127.x.y.z address counts, while for IPv6 only ::1 does.
bool is_loopback_host(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  for (auto& c : host) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (host == "localhost") return true;
  unsigned char v4[4];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, host.c_str(), v6) == 1) {
    static constexpr unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(v6, v6 + 16, one);
  }
  return false;
}

}  // namespace

bool endpoint_takes_token(std::string_view endpoint) {
  dv::Handle<CURLU, &curl_url_cleanup> url(curl_url());
  if (!url) return false;
  const std::string text(endpoint);
  // No scheme guessing: an endpoint without one is not known to be https.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = false;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    ok = std::string_view(scheme) == "https" || is_loopback_host(host);
  }
  curl_free(scheme);
  curl_free(host);
  return ok;
}

Telemetry::Telemetry() = default;

Telemetry::~Telemetry() {
  {
    // Setting stopping_ under stop_mutex_ keeps the sender from checking it and then starting to
    // wait after the notify, which would delay the stop by an interval.
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  if (sender_.joinable()) sender_.join();
}

void Telemetry::configure(std::string_view endpoint, std::optional<std::string_view> hmac_key,
                          bool enabled) {
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
  // Worked out here, outside the lock, so the sender only reads a flag.
  const bool takes_token = endpoint_takes_token(endpoint);
  auto key = non_empty(hmac_key);
  {
    std::lock_guard lock(mutex_);
    endpoint_ = std::string(endpoint);
    endpoint_takes_token_ = takes_token;
    hmac_key_ = std::move(key);
    enabled_ = enabled;
  }
  // exchange lets only the first enabled configure start a thread; a later disable leaves it
  // running with take_batch returning nothing.
  if (enabled && !started_.exchange(true)) sender_ = std::thread([this] { run_sender(); });
}

void Telemetry::set_token(std::optional<std::string_view> id_token,
                          std::optional<std::string_view> client_id) {
  auto token = non_empty(id_token);
  auto client = non_empty(client_id);
  std::lock_guard lock(mutex_);
  id_token_ = std::move(token);
  client_id_ = std::move(client);
}

void Telemetry::emit(std::string_view level, std::string_view code,
                     const std::map<std::string, std::string>& fields) {
  LogEvent event;
  // The map is in byte order of the names given, so the first 20 are taken
  // and, where two names clean to the same text, the later one wins.
  std::size_t taken = 0;
  for (const auto& [name, value] : fields) {
    // With 25 fields the loop stops after the 20th in name order.
    if (taken++ == max_event_fields) break;
    event.fields.insert_or_assign(sanitize_telemetry_token(name, max_field_name_chars, "field"),
                                  redact_sensitive(value));
  }
  event.level = level_word(level);
  event.code = sanitize_telemetry_token(code, max_code_chars, "unknown");
  event.ts = now_ms();

  std::lock_guard lock(mutex_);
  if (!enabled_) return;
  // A full queue drops its oldest event to make room, so the newest 1000 are kept.
  if (queue_.size() >= max_queued_events) queue_.pop_front();
  queue_.push_back(std::move(event));
}

void Telemetry::set_send_interval(std::chrono::milliseconds interval) {
  interval_ms_ = interval.count();
}

void Telemetry::set_request_timeout(std::chrono::milliseconds timeout) {
  timeout_ms_ = timeout.count();
}

std::vector<LogEvent> Telemetry::queued_events() const {
  std::lock_guard lock(mutex_);
  return {queue_.begin(), queue_.end()};
}

Telemetry& process_telemetry() {
  static Telemetry instance;
  return instance;
}

}  // namespace dv::telemetry
