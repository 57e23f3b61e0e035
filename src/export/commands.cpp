/*
 * Adapts the export routines to the command table. Each handler decodes its "config" argument,
 * answers the decoding error when that fails, runs the export against the application handle and
 * replies the ExportResult as JSON, or the export's error text.
 */
#include "export/commands.h"

#include "export/csv_export.h"
#include "export/excel_export.h"
#include "export/ndjson_export.h"
#include "model/export.h"

namespace dv::exports {
namespace {

CommandResult streaming_csv_export_command(const json::Value& args, CommandContext& ctx) {
  auto config = extract_streaming_export_config_arg(args);
  if (!config) return config.take_error();
  auto result = streaming_csv_export(*config, ctx.app());
  if (!result) return result.take_error();
  return JsonText::of(*result);
}

CommandResult streaming_ndjson_export_command(const json::Value& args, CommandContext& ctx) {
  auto config = extract_ndjson_export_config_arg(args);
  if (!config) return config.take_error();
  auto result = streaming_ndjson_export(*config, ctx.app());
  if (!result) return result.take_error();
  return JsonText::of(*result);
}

}  // namespace

void register_export_commands(CommandRegistry& registry) {
  registry.add_task("streaming_csv_export", streaming_csv_export_command);
  registry.add_task("streaming_ndjson_export", streaming_ndjson_export_command);
  // Defined in excel_export.cpp; that routine always answers an ExportResult, never an error text.
  registry.add_task("streaming_excel_export", streaming_excel_export_command);
}

}  // namespace dv::exports
