/*
 * Turns a LogEvent into a JSON object value, nesting its string fields under "fields".
 */
#include "model/keys.h"

namespace dv {

json::Value serialize_log_event(const LogEvent& e) {
  json::Object fields;
  // Every field value is written as a JSON string, whatever its content.
  for (const auto& [name, value] : e.fields) fields.emplace(name, json::Value(value));
  json::Object event;
  event.emplace("level", json::Value(e.level));
  event.emplace("code", json::Value(e.code));
  event.emplace("ts", json::Value(e.ts));
  event.emplace("fields", json::Value(std::move(fields)));
  return json::Value(std::move(event));
}

}  // namespace dv
