// The three telemetry commands (quick): their arguments, decoded in
// declaration order with the exact failure texts, and the functions that
// act on them.
//
//   telemetry_configure: endpoint (text), hmacKey (optional text),
//                        enabled (boolean)
//   telemetry_set_token: idToken (optional text), clientId (optional text)
//   telemetry_emit:      level (text), code (text), fields (optional
//                        object of texts)
//
// The apply_* functions act on the process-wide telemetry (see
// telemetry/telemetry.h) and always answer null.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "command/command_registry.h"
#include "core/result.h"

namespace dv::shell {

struct TelemetryConfigureArgs {
  std::string endpoint;
  std::optional<std::string> hmac_key;
  bool enabled = false;
};

struct TelemetrySetTokenArgs {
  std::optional<std::string> id_token;
  std::optional<std::string> client_id;
};

struct TelemetryEmitArgs {
  std::string level;
  std::string code;
  std::map<std::string, std::string> fields;  // absent or null: none
};

Result<TelemetryConfigureArgs> decode_telemetry_configure(const json::Value& args);
Result<TelemetrySetTokenArgs> decode_telemetry_set_token(const json::Value& args);
Result<TelemetryEmitArgs> decode_telemetry_emit(const json::Value& args);

CommandResult apply_telemetry_configure(const TelemetryConfigureArgs& args);
CommandResult apply_telemetry_set_token(const TelemetrySetTokenArgs& args);
CommandResult apply_telemetry_emit(const TelemetryEmitArgs& args);

void register_telemetry_commands(CommandRegistry& registry);

}  // namespace dv::shell
