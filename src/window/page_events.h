// PageEvents: the desktop window's EventSink. Handlers emit named events
// from any thread; each is carried to the main thread in emission order
// and delivered to the page when the page listens to that name.
//
// The page's listeners are counted here (listen/unlisten from the page's
// event operations, all cleared when the page goes away), so that events
// nobody listens to cost no script evaluation. An event name other than
// ASCII letters, digits, "-", "/", ":" and "_" is dropped with a console
// line. Events emitted before a host is attached are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "command/event_sink.h"

namespace dv::window {

class WindowHost;

bool valid_event_name(std::string_view name);

class PageEvents final : public EventSink {
 public:
  // Main thread, once the host exists.
  void attach(WindowHost& host);

  void emit(std::string_view event, JsonText payload) override;

  // Main thread only.
  void listen(const std::string& event, std::uint64_t id);
  void unlisten(const std::string& event, std::uint64_t id);
  void reset();
  bool listened(const std::string& event) const;
  // Hands the event to the page now if it listens (main thread).
  void deliver(const std::string& event, const std::string& payload_json);

 private:
  std::atomic<WindowHost*> host_{nullptr};
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
};

}  // namespace dv::window
