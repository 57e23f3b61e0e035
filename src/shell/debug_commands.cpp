/*
 * Both diagnostic commands share one handler that first decodes a text filePath argument, so a
 * missing or mistyped path gets that argument error; otherwise it always fails with
 * debug_disabled_text.
 */
#include "shell/debug_commands.h"

namespace dv::shell {
namespace {

CommandResult disabled_debug_command(const json::Value& args, CommandContext& ctx) {
  auto path = ctx.arg<std::string>(args, "filePath");
  if (!path) return path.take_error();
  return fail(std::string(debug_disabled_text));
}

}  // namespace

void register_debug_commands(CommandRegistry& registry) {
  registry.add_task("debug_file_access", disabled_debug_command);
  registry.add_task("debug_delimiter_detection", disabled_debug_command);
}

}  // namespace dv::shell
