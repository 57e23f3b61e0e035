// One telemetry event as queued and sent, and its JSON form.
//
// serialize_log_event gives an object with "level", "code", "ts" (a number)
// and "fields" (an object of texts); a json::Object keeps keys in byte
// order, so the text lists "code", "fields", "level", "ts". Cannot fail.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "model/json/value.h"

namespace dv {

struct LogEvent {
  std::string level;
  std::string code;
  std::uint64_t ts = 0;  // milliseconds since the Unix epoch
  std::map<std::string, std::string> fields;
};

json::Value serialize_log_event(const LogEvent& event);

}  // namespace dv
