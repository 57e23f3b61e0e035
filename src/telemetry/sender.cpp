// The sending cycle of Telemetry: take a batch under the lock, then write,
// sign and post it with the lock released.
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <mutex>

#include "core/handle.h"
#include "model/json/writer.h"
#include "telemetry/clean.h"
#include "telemetry/telemetry.h"

namespace dv::telemetry {

// Copied out of the shared settings under the lock, so posting needs no lock and later setting
// changes leave a batch in flight alone.
struct Telemetry::Batch {
  std::vector<LogEvent> events;
  std::string endpoint;
  std::optional<std::string> id_token;
  std::optional<std::string> client_id;
  std::optional<std::string> hmac_key;

  Batch() = default;
  Batch(Batch&&) = default;
  // Overwrites the token and HMAC key copies with OPENSSL_cleanse before they are freed.
  ~Batch() {
    for (auto* secret : {&id_token, &hmac_key})
      if (*secret && !(*secret)->empty()) OPENSSL_cleanse((*secret)->data(), (*secret)->size());
  }
};

namespace {

using Curl = dv::Handle<CURL, &curl_easy_cleanup>;
using HeaderList = dv::Handle<curl_slist, &curl_slist_free_all>;

// Milliseconds since the Unix epoch as decimal text, clamped to 0 for a clock before the epoch;
// the same text is sent as x-log-timestamp and signed.
std::string timestamp_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return std::to_string(ms < 0 ? 0 : ms);
}

std::string write_batch(const std::vector<LogEvent>& events) {
  json::Array list;
  list.reserve(events.size());
  for (const auto& e : events) list.push_back(serialize_log_event(e));
  json::Object body;
  body.emplace("events", json::Value(std::move(list)));
  return json::to_string(json::Value(std::move(body)));
}

// HMAC-SHA256 over "{ts}.{body}", so the signature binds the timestamp to the exact bytes posted;
// the 32-byte result becomes 64 lowercase hex digits.
std::string sign(const std::string& key, const std::string& ts, const std::string& body) {
  const std::string message = ts + "." + body;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &mac_len);
  return to_lower_hex({mac, mac_len});
}

// libcurl would send a CR or LF in a header value as written, splitting the
// header; such a value is refused like any client-side request error.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool append_header(HeaderList& list, const std::string& line) {
  // curl_slist_append returns the list head, unchanged once the list has an entry, or null leaving
  // the old list intact and still owned.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Called by libcurl during the transfer; a non-zero return aborts it, so a destructor that sets
// stopping_ cuts a running request short.
int check_stop(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

// One POST of the batch; true only for a response status from 200 to 299.
bool post_batch(CURL* curl, const std::vector<LogEvent>& events, const std::string& endpoint,
                const std::optional<std::string>& id_token,
                const std::optional<std::string>& client_id,
                const std::optional<std::string>& hmac_key, long long timeout_ms,
                const std::atomic<bool>& stopping) {
  const std::string body = write_batch(events);
  HeaderList headers;
  // "Expect:" stops libcurl from waiting for a 100 reply before larger bodies.
  bool ok =
      append_header(headers, "content-type: application/json") && append_header(headers, "Expect:");
  // A token, when set, takes precedence; the HMAC key is used only without one, and take_batch has
  // made sure one of the two is present.
  if (id_token) {
    if (!valid_header_value(*id_token) || (client_id && !valid_header_value(*client_id)))
      return false;
    std::string auth = "authorization: Bearer " + *id_token;
    ok = ok && append_header(headers, auth);
    OPENSSL_cleanse(auth.data(), auth.size());
    if (client_id) ok = ok && append_header(headers, "client-id: " + *client_id);
  } else {
    const std::string ts = timestamp_ms();
    ok = ok && append_header(headers, "x-log-timestamp: " + ts) &&
         append_header(headers, "x-log-signature: " + sign(*hmac_key, ts, body));
  }
  if (!ok) return false;

  const std::string url = endpoint + "/api/logs";
  // Clears the options left from the previous cycle while keeping the handle's open connections
  // for reuse.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl reads this buffer without copying it, so body must outlive curl_easy_perform.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard_body);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &check_stop);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stopping));
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The header list is freed when this function returns; the handle must not keep pointing at it
  // into the next cycle.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  // A transport error, a time-out, an abort through check_stop or any status outside 2xx counts as
  // not delivered.
  return rc == CURLE_OK && status >= 200 && status <= 299;
}

}  // namespace

void Telemetry::run_sender() {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // One client for the sender's whole life, so connections are reused.
  Curl client(curl_easy_init());
  while (wait_interval()) {
    auto batch = take_batch();
    if (!batch) continue;
    // A client that could not be made is tried again on each later cycle; until then the batch is
    // put back.
    if (!client) client.reset(curl_easy_init());
    const bool delivered =
        client && post_batch(client.get(), batch->events, batch->endpoint, batch->id_token,
                             batch->client_id, batch->hmac_key, timeout_ms_.load(), stopping_);
    if (!delivered) put_back(std::move(batch->events));
  }
}

bool Telemetry::wait_interval() {
  std::unique_lock lock(stop_mutex_);
  const auto pause = std::chrono::milliseconds(interval_ms_.load());
  // The predicate result is true only once stopping_ is set, so true means keep sending; the
  // interval is read anew each cycle.
  return !stop_cv_.wait_for(lock, pause, [this] { return stopping_.load(); });
}

std::optional<Telemetry::Batch> Telemetry::take_batch() {
  Batch batch;
  {
    std::lock_guard lock(mutex_);
    // Events stay queued while disabled, without an endpoint or with neither a token nor an HMAC
    // key.
    if (!enabled_ || endpoint_.empty() || queue_.empty() || (!id_token_ && !hmac_key_))
      return std::nullopt;
    // The token never goes over plain http to another host; the events wait.
    if (id_token_ && !endpoint_takes_token_) return std::nullopt;
    // At most 50 events per batch: with 120 queued, the first 50 are moved out and 70 stay for
    // later cycles.
    const std::size_t n = std::min(queue_.size(), max_batch_events);
    batch.events.assign(std::make_move_iterator(queue_.begin()),
                        std::make_move_iterator(queue_.begin() + static_cast<long>(n)));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(n));
    batch.endpoint = endpoint_;
    batch.id_token = id_token_;
    batch.client_id = client_id_;
    batch.hmac_key = hmac_key_;
  }
  return batch;
}

void Telemetry::put_back(std::vector<LogEvent> events) {
  std::lock_guard lock(mutex_);
  // Newest first, so the batch leads the queue in its former order; once the
  // queue is full the remaining, older events of the batch are dropped.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    // Example: a batch of 3 put back on a queue holding 998 restores the last two and drops the
    // batch's first event.
    if (queue_.size() >= max_queued_events) break;
    queue_.push_front(std::move(*it));
  }
}

}  // namespace dv::telemetry
