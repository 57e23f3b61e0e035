/*
 * Builds one event's JSON object: field values become texts, level, code and the ts number are
 * copied, and the parts are moved into the result.
 */
#include "telemetry/log_event.h"

namespace dv {

json::Value serialize_log_event(const LogEvent& event) {
  json::Object fields;
  for (const auto& [name, value] : event.fields) fields.emplace(name, json::Value(value));
  json::Object out;
  out.emplace("level", json::Value(event.level));
  out.emplace("code", json::Value(event.code));
  out.emplace("ts", json::Value(event.ts));
  out.emplace("fields", json::Value(std::move(fields)));
  return json::Value(std::move(out));
}

}  // namespace dv
