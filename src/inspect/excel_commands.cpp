/*
 * Adds three workbook commands to the command table and checks a workbook file for validity. Each
 * command decodes its arguments through the context and returns the first argument error
 * unchanged. It then hands the work to Workbook or preview_excel_data and wraps the answer as JSON
 * text. validate_excel_file reports its faults inside a ValidationResult instead of failing, so
 * its command cannot fail once decoding succeeds.
 */
#include "inspect/excel_commands.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inspect/excel_preview.h"
#include "xlsx/workbook.h"

namespace dv::inspect {
namespace {

// Builds a failed ValidationResult; every other field keeps its default.
ValidationResult invalid(std::string error) {
  ValidationResult r;
  r.is_valid = false;
  r.error = std::move(error);
  return r;
}

CommandResult get_excel_sheets(const json::Value& args, CommandContext& ctx) {
  auto path = ctx.arg<std::string>(args, "filePath");
  if (!path) return path.take_error();
  auto book = xlsx::Workbook::open(*path);
  if (!book) return fail_step("Failed to open Excel file", book.error());
  return JsonText::of(book->sheet_names());
}

CommandResult validate_excel_file_command(const json::Value& args, CommandContext& ctx) {
  auto path = ctx.arg<std::string>(args, "filePath");
  if (!path) return path.take_error();
  return JsonText::of(validate_excel_file(*path));
}

CommandResult preview_excel_data_command(const json::Value& args, CommandContext& ctx) {
  ExcelPreviewRequest request;
  auto path = ctx.arg<std::string>(args, "filePath");
  if (!path) return path.take_error();
  request.file_path = std::move(*path);
  // The optional fields are defaulted by preview_excel_data: a sheet name takes precedence over an
  // index, which takes precedence over the first sheet; headers default to on, and 10 rows are
  // previewed.
  auto sheet_name = ctx.arg<std::optional<std::string>>(args, "sheetName");
  if (!sheet_name) return sheet_name.take_error();
  request.sheet_name = std::move(*sheet_name);
  auto sheet_index = ctx.arg<std::optional<std::uint64_t>>(args, "sheetIndex");
  if (!sheet_index) return sheet_index.take_error();
  request.sheet_index = *sheet_index;
  auto has_headers = ctx.arg<std::optional<bool>>(args, "hasHeaders");
  if (!has_headers) return has_headers.take_error();
  request.has_headers = *has_headers;
  auto start_row = ctx.arg<std::optional<std::uint64_t>>(args, "startRow");
  if (!start_row) return start_row.take_error();
  request.start_row = *start_row;
  auto end_row = ctx.arg<std::optional<std::uint64_t>>(args, "endRow");
  if (!end_row) return end_row.take_error();
  // endRow is decoded, and so can fail the command, yet the preview never bounds rows by it.
  request.end_row = *end_row;
  auto start_column = ctx.arg<std::optional<std::string>>(args, "startColumn");
  if (!start_column) return start_column.take_error();
  request.start_column = std::move(*start_column);
  auto end_column = ctx.arg<std::optional<std::string>>(args, "endColumn");
  if (!end_column) return end_column.take_error();
  request.end_column = std::move(*end_column);
  auto preview_rows = ctx.arg<std::optional<std::uint64_t>>(args, "previewRows");
  if (!preview_rows) return preview_rows.take_error();
  request.preview_rows = *preview_rows;
  auto result = preview_excel_data(request);
  if (!result) return result.take_error();
  return JsonText::of(*result);
}

}  // namespace

ValidationResult validate_excel_file(const std::string& file_path) {
  struct stat info {};
  // Checked before opening, so a missing path gets its own message rather than the open error.
  if (::stat(file_path.c_str(), &info) != 0) return invalid("File does not exist");
  auto book = xlsx::Workbook::open(file_path);
  // fail_step builds the "Failed to open Excel file: {e}" text, which is kept here as the result's
  // error.
  if (!book) return invalid(fail_step("Failed to open Excel file", book.error()).text);
  if (book->sheet_names().empty()) return invalid("No worksheets found in Excel file");
  // Only the first sheet is measured. Its used-range height, header row included, becomes the row
  // estimate, and a header is always assumed.
  auto bounds = book->sheet_bounds(book->sheet_names().front());
  if (!bounds) return invalid("Failed to read worksheet data");
  ValidationResult r;
  r.is_valid = true;
  r.detected_encoding = "Excel";
  r.estimated_rows = bounds->height();
  r.has_header = true;
  return r;
}

void register_excel_commands(CommandRegistry& registry) {
  registry.add_task("get_excel_sheets", get_excel_sheets);
  registry.add_task("validate_excel_file", validate_excel_file_command);
  registry.add_task("preview_excel_data", preview_excel_data_command);
}

}  // namespace dv::inspect
