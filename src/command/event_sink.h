// EventSink: where command handlers broadcast named progress events
// ("export-progress", "upload-progress", ...), fire-and-forget.
//
// The headless host writes each event as one protocol line; the desktop
// window hands it to the page. Events reach the receiver in the order a
// handler emits them. Implementations are thread-safe: tasks emit from
// worker threads.
#pragma once

#include <string_view>

#include "command/json_text.h"

namespace dv {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, JsonText payload) = 0;
};

}  // namespace dv
