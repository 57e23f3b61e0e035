/*
 * Checks event names, posts emitted events to the main thread, and keeps per-name sets of the
 * page's listener ids that decide whether a delivered event reaches the page.
 */
#include "window/page_events.h"

#include <cstdio>

#include "window/window_host.h"

namespace dv::window {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void PageEvents::attach(WindowHost& host) {
  // Registered before host_ is stored, so once emit() can see the host, page resets already clear
  // the listeners.
  host.on_page_reset([this] { reset(); });
  host_.store(&host);
}

void PageEvents::emit(std::string_view event, JsonText payload) {
  if (!valid_event_name(event)) {
    std::fprintf(stderr, "❌ event not sent, invalid name: %.*s\n", static_cast<int>(event.size()),
                 event.data());
    return;
  }
  WindowHost* host = host_.load();
  if (host == nullptr) return;
  // Name and payload are copied into the task; whether anyone listens is checked only when the
  // task runs on the main thread.
  host->post_to_main([this, name = std::string(event), text = payload.text()] {
    deliver(name, text);
  });
}

void PageEvents::deliver(const std::string& event, const std::string& payload_json) {
  WindowHost* host = host_.load();
  if (host != nullptr && listened(event)) host->emit_to_page(event, payload_json);
}

void PageEvents::listen(const std::string& event, std::uint64_t id) { listeners_[event].insert(id); }

void PageEvents::unlisten(const std::string& event, std::uint64_t id) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(id);
  // Empty sets are erased so that listened() can rely on the name's presence in the map alone.
  if (it->second.empty()) listeners_.erase(it);
}

void PageEvents::reset() { listeners_.clear(); }

bool PageEvents::listened(const std::string& event) const {
  return listeners_.find(event) != listeners_.end();
}

}  // namespace dv::window
