// Telemetry: the settings, the bounded event queue and the sender that
// delivers queued events to the log intake ("{endpoint}/api/logs").
//
// configure / set_token / emit never fail: inputs are normalised (levels,
// codes and field names sanitised, at most 20 fields, values redacted and cut
// to 1024 bytes) and the queue keeps at most 1000 events, dropping the oldest.
// The first configure with enabled true starts the sender on its own thread;
// it is started at most once per instance and runs until the instance is
// destroyed. Each cycle waits the send interval (15 s), takes at most 50
// events and posts them, authorised by the identity token (Bearer, plus
// "client-id") or else signed with the HMAC key; a failed batch goes back to
// the front of the queue. A token is sent only over https or to a loopback
// address; each request has a time limit. Nothing is reported to the caller
// or the console.
//
// Thread-safe: every method may be called from any thread. The settings and
// the queue sit behind one mutex held for a few statements only, never while
// cleaning texts, writing JSON or waiting on the network.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/keys.h"

namespace dv::telemetry {

constexpr std::size_t max_queued_events = 1000;
constexpr std::size_t max_batch_events = 50;
constexpr std::size_t max_event_fields = 20;
constexpr std::size_t max_field_name_chars = 64;
constexpr std::size_t max_code_chars = 128;
constexpr std::chrono::milliseconds send_interval_ms{15000};
// Bounds each request so that one silent intake cannot stop every later
// delivery; well under the interval, so cycles stay close to schedule.
constexpr std::chrono::milliseconds request_timeout_ms{10000};

class Telemetry {
 public:
  Telemetry();
  ~Telemetry();  // stops the sender (an ongoing request is cut short)
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  // Trailing "/" are removed from endpoint; an absent or empty key clears it.
  void configure(std::string_view endpoint, std::optional<std::string_view> hmac_key, bool enabled);
  // Absent or empty values clear the token or the client id.
  void set_token(std::optional<std::string_view> id_token,
                 std::optional<std::string_view> client_id);
  // Builds the cleaned event and queues it when telemetry is enabled.
  void emit(std::string_view level, std::string_view code,
            const std::map<std::string, std::string>& fields);

  // Test-only: the pause between sending cycles and each request's time
  // limit. Read at every cycle; the defaults above are what ships.
  void set_send_interval(std::chrono::milliseconds interval);
  void set_request_timeout(std::chrono::milliseconds timeout);

  // For inspection: a copy of the queue, oldest first, and whether the
  // sender has been started.
  std::vector<LogEvent> queued_events() const;
  bool sender_started() const { return started_.load(); }

 private:
  struct Batch;
  void run_sender();
  bool wait_interval();  // false once the instance is being destroyed
  std::optional<Batch> take_batch();
  void put_back(std::vector<LogEvent> events);

  // The settings and the queue, guarded by mutex_.
  mutable std::mutex mutex_;
  std::string endpoint_;
  bool endpoint_takes_token_ = false;
  std::optional<std::string> hmac_key_;
  std::optional<std::string> id_token_;
  std::optional<std::string> client_id_;
  bool enabled_ = false;
  std::deque<LogEvent> queue_;

  std::atomic<bool> started_{false};
  std::atomic<long long> interval_ms_{send_interval_ms.count()};
  std::atomic<long long> timeout_ms_{request_timeout_ms.count()};
  // Wakes the sender early only to stop it.
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  std::atomic<bool> stopping_{false};
  std::thread sender_;
};

// The process-wide instance the telemetry commands act on, made on first use.
Telemetry& process_telemetry();

// Whether an identity token may be sent to this endpoint: https, or any
// scheme to a loopback host (localhost, 127.0.0.0/8, ::1).
bool endpoint_takes_token(std::string_view endpoint);

}  // namespace dv::telemetry
