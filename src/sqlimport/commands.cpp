/*
 * Registers the three CSV-import commands with the command registry as runtime tasks. Each adapter
 * reads its arguments through the context, calls the matching import or scan function and answers
 * that function's result as JSON text. An argument error ends the command before any work starts.
 * The two import commands share one template adapter that differs only in the function it calls.
 */
#include "sqlimport/commands.h"

#include "sqlimport/folder_scan.h"
#include "sqlimport/import_command.h"

namespace dv::sqlimport {
namespace {

// Each optional argument is read on its own, so a value of the wrong type fails the command with
// that argument's error. Absent arguments stay empty, and the scan then applies its defaults
// (detection on, 100 preview rows).
CommandResult scan_csv_folder_command(const json::Value& args, CommandContext& ctx) {
  auto folder = ctx.arg<std::string>(args, "folderPath");
  if (!folder) return folder.take_error();
  auto delimiter = ctx.arg<std::optional<std::string>>(args, "delimiter");
  if (!delimiter) return delimiter.take_error();
  auto auto_detect = ctx.arg<std::optional<bool>>(args, "autoDetectDelimiter");
  if (!auto_detect) return auto_detect.take_error();
  auto preview_rows = ctx.arg<std::optional<Usize>>(args, "previewRows");
  if (!preview_rows) return preview_rows.take_error();
  std::optional<std::uint64_t> rows;
  // previewRows arrives as Usize and is widened to the scan's 64-bit row count only when it is
  // present.
  if (*preview_rows) rows = static_cast<std::uint64_t>(**preview_rows);
  auto found = scan_csv_folder(*folder, *delimiter, *auto_detect, rows);
  if (!found) return found.take_error();
  return JsonText::of(*found);
}

// The import function is a template parameter, so one adapter serves both imports. A failed import
// does not fail the command: its errors travel inside the ImportResult.
template <ImportResult (*run)(const CsvImportConfig&, EventSink&)>
CommandResult import_command(const json::Value& args, CommandContext& ctx) {
  auto config = extract_csv_import_config_arg(args, ctx.command());
  if (!config) return config.take_error();
  return JsonText::of(run(*config, ctx.app().events()));
}

}  // namespace

void register_sqlimport_commands(CommandRegistry& registry) {
  registry.add_task("scan_csv_folder", scan_csv_folder_command);
  registry.add_task("import_csv_to_sqlserver", import_command<&import_csv_to_sqlserver>);
  registry.add_task("streamlined_csv_import", import_command<&streamlined_csv_import>);
}

}  // namespace dv::sqlimport
