/*
 * Registers the inspect commands as tasks in the command registry. Each handler reads its named
 * arguments through the context and returns the first argument error unchanged. It then passes the
 * values to an inspect function and answers with its JSON result or its error. The workbook
 * commands are registered last, by their own function.
 */
#include "inspect/commands.h"

#include <cstdint>
#include <optional>
#include <string>

#include "inspect/csv_analysis.h"
#include "inspect/csv_validation.h"
#include "inspect/excel_commands.h"
#include "inspect/text_write.h"

namespace dv::inspect {
namespace {

CommandResult validate_csv_file_command(const json::Value& args, CommandContext& ctx) {
  auto path = ctx.arg<std::string>(args, "filePath");
  if (!path) return path.take_error();
  auto delimiter = ctx.arg<std::optional<std::string>>(args, "delimiter");
  if (!delimiter) return delimiter.take_error();
  return JsonText::of(validate_csv_file(*path, *delimiter));
}

// Arguments are read one at a time into the request, and the first bad one ends the command before
// any file is read; a failure from analyze_csv_file is passed back as the command's error.
CommandResult preview_csv_data(const json::Value& args, CommandContext& ctx) {
  CsvAnalysisRequest request;
  auto path = ctx.arg<std::string>(args, "filePath");
  if (!path) return path.take_error();
  request.file_path = std::move(*path);
  auto delimiter = ctx.arg<std::optional<std::string>>(args, "delimiter");
  if (!delimiter) return delimiter.take_error();
  request.delimiter = std::move(*delimiter);
  auto has_headers = ctx.arg<std::optional<bool>>(args, "hasHeaders");
  if (!has_headers) return has_headers.take_error();
  request.has_headers = *has_headers;
  auto preview_rows = ctx.arg<std::optional<std::uint64_t>>(args, "previewRows");
  if (!preview_rows) return preview_rows.take_error();
  request.preview_rows = *preview_rows;
  auto date_locale = ctx.arg<std::optional<std::string>>(args, "dateLocale");
  if (!date_locale) return date_locale.take_error();
  request.date_locale = std::move(*date_locale);
  auto result = analyze_csv_file(request);
  if (!result) return result.take_error();
  return JsonText::of(*result);
}

// Templated on the writer function, so appending and overwriting share one handler; both need
// filePath and content strings and answer an empty JsonText on success.
template <Status (*write)(const std::filesystem::path&, std::string_view)>
CommandResult text_write_command(const json::Value& args, CommandContext& ctx) {
  auto path = ctx.arg<std::string>(args, "filePath");
  if (!path) return path.take_error();
  auto content = ctx.arg<std::string>(args, "content");
  if (!content) return content.take_error();
  if (auto done = write(*path, *content); !done) return done.take_error();
  return JsonText();
}

}  // namespace

// The first argument of each add_task call is the protocol name clients send as cmd.
void register_inspect_commands(CommandRegistry& registry) {
  registry.add_task("validate_csv_file", validate_csv_file_command);
  registry.add_task("preview_csv_data", preview_csv_data);
  registry.add_task("append_text_file", text_write_command<&append_text_file>);
  registry.add_task("write_text_file", text_write_command<&write_text_file>);
  register_excel_commands(registry);
}

}  // namespace dv::inspect
