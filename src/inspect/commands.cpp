#include "inspect/commands.h"

#include <optional>
#include <string>

#include "inspect/csv_validation.h"

namespace dv::inspect {
namespace {

CommandResult validate_csv_file_command(const json::Value& args, CommandContext& ctx) {
  auto path = ctx.arg<std::string>(args, "filePath");
  if (!path) return path.take_error();
  auto delimiter = ctx.arg<std::optional<std::string>>(args, "delimiter");
  if (!delimiter) return delimiter.take_error();
  return JsonText::of(validate_csv_file(*path, *delimiter));
}

}  // namespace

void register_inspect_commands(CommandRegistry& registry) {
  registry.add_task("validate_csv_file", validate_csv_file_command);
}

}  // namespace dv::inspect
