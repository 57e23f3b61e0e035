/*
 * Decodes and applies the three telemetry commands, each registered as a quick handler that
 * decodes first and touches the process-wide telemetry only when decoding succeeded. Each decoder
 * reads its arguments one at a time and returns the first failure, so the order of the extract_arg
 * calls fixes which error text a call with several bad arguments gets. Error texts name the
 * command through the constants below, so renaming a command changes both its registration and its
 * error texts.
 */
#include "shell/telemetry_commands.h"

#include "model/json/error.h"
#include "shell/command_catalog.h"
#include "telemetry/telemetry.h"

namespace dv::shell {
namespace {

constexpr std::string_view configure_name = "telemetry_configure";
constexpr std::string_view set_token_name = "telemetry_set_token";
constexpr std::string_view emit_name = "telemetry_emit";

// An object whose members are all texts; the reader's own descriptions
// for anything else.
Result<std::map<std::string, std::string>> text_map(const json::Value& v, std::string_view key) {
  std::map<std::string, std::string> out;
  // Failures are always reported under telemetry_emit, since fields is the only shown use; a
  // non-object gets the "a map" description and the first non-text member gets "a string".
  if (!v.is_object())
    return fail(json::invalid_args_text(emit_name, key,
                                        json::invalid_type(json::describe(v), "a map").message));
  for (const auto& [name, value] : v.as_object()) {
    if (!value.is_string())
      return fail(json::invalid_args_text(
          emit_name, key, json::invalid_type(json::describe(value), "a string").message));
    // Members land in a std::map, so the fields reach emit ordered by name.
    out.emplace(name, value.as_string());
  }
  return out;
}

}  // namespace

Result<TelemetryConfigureArgs> decode_telemetry_configure(const json::Value& args) {
  TelemetryConfigureArgs out;
  auto endpoint = json::extract_arg<std::string>(args, configure_name, "endpoint");
  if (!endpoint) return endpoint.take_error();
  // hmacKey is decoded as an optional text, but only after endpoint, so a bad endpoint is reported
  // even when hmacKey is also wrong.
  auto hmac_key = json::extract_arg<std::optional<std::string>>(args, configure_name, "hmacKey");
  if (!hmac_key) return hmac_key.take_error();
  auto enabled = json::extract_arg<bool>(args, configure_name, "enabled");
  if (!enabled) return enabled.take_error();
  out.endpoint = std::move(*endpoint);
  out.hmac_key = std::move(*hmac_key);
  out.enabled = *enabled;
  return out;
}

Result<TelemetrySetTokenArgs> decode_telemetry_set_token(const json::Value& args) {
  auto id_token = json::extract_arg<std::optional<std::string>>(args, set_token_name, "idToken");
  if (!id_token) return id_token.take_error();
  auto client_id = json::extract_arg<std::optional<std::string>>(args, set_token_name, "clientId");
  if (!client_id) return client_id.take_error();
  return TelemetrySetTokenArgs{std::move(*id_token), std::move(*client_id)};
}

Result<TelemetryEmitArgs> decode_telemetry_emit(const json::Value& args) {
  auto level = json::extract_arg<std::string>(args, emit_name, "level");
  if (!level) return level.take_error();
  auto code = json::extract_arg<std::string>(args, emit_name, "code");
  if (!code) return code.take_error();
  TelemetryEmitArgs out{std::move(*level), std::move(*code), {}};
  // Only a present, non-null fields value is decoded; for example {"level":"info","code":"x"} and
  // the same with "fields":null both give an empty map.
  if (const auto* fields = args.find("fields"); fields != nullptr && !fields->is_null()) {
    auto map = text_map(*fields, "fields");
    if (!map) return map.take_error();
    out.fields = std::move(*map);
  }
  return out;
}

CommandResult apply_telemetry_configure(const TelemetryConfigureArgs& args) {
  telemetry::process_telemetry().configure(args.endpoint, args.hmac_key, args.enabled);
  return JsonText();
}

CommandResult apply_telemetry_set_token(const TelemetrySetTokenArgs& args) {
  telemetry::process_telemetry().set_token(args.id_token, args.client_id);
  return JsonText();
}

CommandResult apply_telemetry_emit(const TelemetryEmitArgs& args) {
  telemetry::process_telemetry().emit(args.level, args.code, args.fields);
  return JsonText();
}

void register_telemetry_commands(CommandRegistry& registry) {
  // Each lambda wraps the decode error in a CommandResult explicitly, so both of its returns have
  // the same type for return-type deduction.
  registry.add_quick(configure_name, [](const json::Value& args, CommandContext&) {
    auto decoded = decode_telemetry_configure(args);
    if (!decoded) return CommandResult(decoded.take_error());
    return apply_telemetry_configure(*decoded);
  });
  registry.add_quick(set_token_name, [](const json::Value& args, CommandContext&) {
    auto decoded = decode_telemetry_set_token(args);
    if (!decoded) return CommandResult(decoded.take_error());
    return apply_telemetry_set_token(*decoded);
  });
  registry.add_quick(emit_name, [](const json::Value& args, CommandContext&) {
    auto decoded = decode_telemetry_emit(args);
    if (!decoded) return CommandResult(decoded.take_error());
    return apply_telemetry_emit(*decoded);
  });
}

}  // namespace dv::shell
