/*
 * Parses one host input line as JSON and checks its shape into a CommandCall. It fails with a
 * message naming the first problem found, checked in the order object, id, cmd, args.
 */
#include "host/protocol_input.h"

#include "model/json/record.h"

namespace dv::host {

Result<CommandCall> parse_command_line(std::string_view line) {
  auto parsed = json::parse(line);
  if (!parsed) return fail_step("invalid command line", parsed.error());
  if (!parsed->is_object()) return fail("invalid command line: expected a JSON object");
  const json::Value* id = parsed->find("id");
  // Only the presence of id is required; any JSON value, including null, is echoed back as the
  // call's id.
  if (id == nullptr) return fail("invalid command line: missing `id`");
  const json::Value* cmd = parsed->find("cmd");
  if (cmd == nullptr || !cmd->is_string())
    return fail("invalid command line: `cmd` must be a string");
  CommandCall call{*id, cmd->as_string(), json::Object{}};
  // A null or missing args keeps the empty-object default; an array, string or number is refused.
  if (const json::Value* args = parsed->find("args"); args != nullptr && !args->is_null()) {
    if (!args->is_object()) return fail("invalid command line: `args` must be a JSON object");
    call.args = *args;
  }
  return call;
}

}  // namespace dv::host
