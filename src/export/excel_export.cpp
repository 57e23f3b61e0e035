/*
 * Exports one worksheet to a protected CSV in a single pass, without the row pipeline. It checks
 * that the input exists, opens the workbook, picks the sheet and reads its bounds for the row
 * total. Next it opens a row stream and reads the first stored row, before any key is obtained or
 * the output is created. Rows are then walked by position across the bounds and matched against
 * the pending stored row, so a row the sheet does not store comes out as empty fields. Each record
 * goes through the CSV export's CsvRecordBuilder with no injected columns, and then through a
 * csv::Writer.
 */
#include "export/excel_export.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/writer.h"
#include "export/console.h"
#include "export/csv_layout.h"
#include "export/export_columns.h"
#include "export/export_keys.h"
#include "export/export_progress.h"
#include "export/output_file.h"
#include "export/partial_output.h"
#include "protect/typed_value.h"
#include "xlsx/workbook.h"

namespace dv::exports {
namespace {

// A failure carries the rows written so far and the output path; encryption_key_info keeps its
// default.
ExportResult excel_failure(std::string message, std::string error, std::uint64_t written,
                           const std::string& out_path) {
  ExportResult r;
  r.success = false;
  r.message = std::move(message);
  r.error = std::move(error);
  r.total_rows_processed = written;
  r.output_file_path = out_path;
  return r;
}

// "{step}: {cause}" as message, the cause as error.
ExportResult excel_step_failure(std::string_view step, std::string cause, std::uint64_t written,
                                const std::string& out_path) {
  std::string message = fail_step(step, cause).text;
  return excel_failure(std::move(message), std::move(cause), written, out_path);
}

// The same text serves as message and as error, with no rows written.
ExportResult excel_fixed_failure(const char* text, const std::string& out_path) {
  return excel_failure(text, text, 0, out_path);
}

// An optional text as the console shows it: None, or Some("...").
std::string debug_text(const std::optional<std::string>& text) {
  // Example: a"b shows as Some("a\"b"); only quotes and backslashes are escaped.
  if (!text) return "None";
  std::string out = "Some(\"";
  for (char c : *text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\")";
}

std::string debug_flag(const std::optional<bool>& flag) {
  if (!flag) return "None";
  return *flag ? "Some(true)" : "Some(false)";
}

void print_summary(const ExcelStreamingExportConfig& config) {
  // Counts rules by their flags, so one rule that is both imported and pseudonymised counts in
  // both totals.
  std::size_t imported = 0;
  std::size_t pseudonymised = 0;
  for (const ColumnConfig& rule : config.columns) {
    imported += rule.should_import ? 1 : 0;
    pseudonymised += rule.should_pseudonymize ? 1 : 0;
  }
  print_line("🚀 Starting streaming Excel export");
  print_line("📁 Input: " + config.input_file_path);
  print_line("📁 Output: " + config.output_file_path);
  print_line("📊 Sheet: " + debug_text(config.sheet_name));
  print_line("📊 Columns: " + std::to_string(config.columns.size()) + " (import: " +
             std::to_string(imported) + ", pseudonymize: " + std::to_string(pseudonymised) + ")");
  print_line("🔐 Encryption enabled: " + debug_flag(config.encryption_enabled));
  print_line(std::string("🔑 Password hash provided: ") + (config.password_hash ? "YES" : "NO"));
}

// The text of a cell, in the header row and in data rows alike.
std::string cell_text(const xlsx::Cell& cell) {
  using xlsx::CellKind;
  switch (cell.kind) {
    case CellKind::integer:
      // Integers print through std::to_string, so 42 gives "42"; other numbers go through
      // plain_number_text.
      return std::to_string(cell.integer);
    case CellKind::number:
      return protect::plain_number_text(cell.number);
    case CellKind::text:
    case CellKind::iso_date_time:
    case CellKind::iso_duration:
      return cell.text;
    case CellKind::boolean:
      return cell.boolean ? "true" : "false";
    case CellKind::date_time:
      // A date-time is held as a serial number and goes out as ISO text.
      return protect::excel_serial_to_iso(cell.number);
    case CellKind::error:
      // Every error cell gives the same text, whatever its error.
      return "Error";
    case CellKind::empty:
      break;
  }
  // Empty cells give empty text.
  return {};
}

// Positions count from 0 and names from 1, so position 0 gives "Column_1".
std::string default_name(std::size_t position) { return "Column_" + std::to_string(position + 1); }

}  // namespace

std::vector<std::string> excel_header_names(const xlsx::SheetRow& first_row,
                                            std::uint32_t first_column, std::size_t first,
                                            std::size_t last) {
  std::vector<std::string> names;
  // The cursor only moves forward, so the row's cells must be in rising column order; a column
  // with no stored cell takes its default name.
  auto cell = first_row.cells.begin();
  for (std::size_t i = first; i < last; ++i) {
    // Example: first_column 2 and i 1 look for sheet column 3.
    const std::uint64_t column = first_column + i;
    while (cell != first_row.cells.end() && cell->column < column) ++cell;
    const bool stored = cell != first_row.cells.end() && cell->column == column;
    names.push_back(stored ? cell_text(cell->cell) : default_name(i));
  }
  return names;
}

std::vector<std::string> default_excel_column_names(std::size_t first, std::size_t last) {
  std::vector<std::string> names;
  for (std::size_t i = first; i < last; ++i) names.push_back(default_name(i));
  return names;
}

ExportResult streaming_excel_export(const ExcelStreamingExportConfig& config,
                                    const AppHandle& app) {
  const std::string& out_path = config.output_file_path;
  print_summary(config);

  struct stat input_info {};
  // The input's device and inode are kept for the later check that the output is not the input.
  if (::stat(config.input_file_path.c_str(), &input_info) != 0)
    return excel_fixed_failure("Input Excel file not found", out_path);

  FileExportProgress progress(app.events(), "Opening Excel file...", "Export completed");
  progress.start();

  auto book = xlsx::Workbook::open(config.input_file_path);
  if (!book) return excel_step_failure("Failed to open Excel file", book.error(), 0, out_path);

  const std::vector<std::string>& sheets = book->sheet_names();
  std::string sheet;
  // A sheet name wins over an index and is used as given, without checking it against the
  // workbook's list.
  if (config.sheet_name) {
    sheet = *config.sheet_name;
  } else if (config.sheet_index) {
    const std::uint64_t at = config.sheet_index->value;
    // An index equal to the count is out of range: with 3 sheets, only 0 to 2 are valid.
    if (at >= sheets.size()) return excel_fixed_failure("Sheet index out of range", out_path);
    sheet = sheets[at];
  } else {
    if (sheets.empty()) return excel_fixed_failure("No worksheets found in Excel file", out_path);
    sheet = sheets.front();
  }
  print_line("📋 Using sheet: " + sheet);

  const std::string read_step = "Failed to read worksheet '" + sheet + "'";
  auto bounds = book->sheet_bounds(sheet);
  if (!bounds) return excel_step_failure(read_step, bounds.error(), 0, out_path);
  const std::uint64_t height = bounds->height();
  const std::size_t width = bounds->width();
  const std::uint64_t first_data = config.has_headers ? 1 : 0;
  // Example: height 101 with headers gives 100 data rows; height 0 with headers gives 0, not a
  // wrapped count.
  const std::uint64_t total = height > first_data ? height - first_data : 0;
  progress.set_total(total);
  print_line("📊 Total rows in sheet: " + std::to_string(height) +
             ", Data rows: " + std::to_string(total));

  // The second pass, which writes the rows, starts here so that a sheet
  // that stops reading ends the run before the output exists.
  auto rows = book->open_sheet(sheet);
  if (!rows) return excel_step_failure(read_step, rows.error(), 0, out_path);
  xlsx::SheetRow pending;
  bool have_pending = false;
  // Fills pending with the next stored row, and have_pending turns false at the sheet's end; on an
  // error the error is returned and have_pending keeps its previous value.
  auto fetch = [&]() -> Status {
    auto got = rows->next(pending);
    if (!got) return got.take_error();
    have_pending = *got;
    return ok();
  };
  if (auto fetched = fetch(); !fetched)
    return excel_step_failure(read_step, fetched.error(), 0, out_path);

  // Keys are obtained for what the rules need: token-pseudonymised columns and any anonymised
  // column.
  const ColumnLists lists = build_column_lists(config.columns);
  const KeyInputs inputs{config.id_token, config.client_id, config.password_hash,
                         config.encrypted_data_key, config.anonymise_key};
  const bool token_pseudonymised = has_token_pseudonymised_column(config.columns);
  auto hash_keys =
      obtain_hash_keys(app.paths(), inputs, token_pseudonymised, !lists.anonymised.empty());
  if (!hash_keys) return excel_step_failure(hash_keys_step, hash_keys.error(), 0, out_path);
  auto encryption = set_up_run_encryption(app.paths(), inputs, token_pseudonymised);
  if (!encryption)
    return excel_step_failure(encryption_setup_step, encryption.error(), 0, out_path);

  // Truncating the workbook would lose the source that is still to be read.
  struct stat out_info {};
  // Comparing device and inode also catches a different path to the same file; when the output
  // does not exist yet, stat fails and the check passes.
  if (::stat(out_path.c_str(), &out_info) == 0 && out_info.st_dev == input_info.st_dev &&
      out_info.st_ino == input_info.st_ino) {
    return excel_step_failure("Failed to create output file", "the output file is the input file",
                              0, out_path);
  }
  // false: the output is created or truncated, never appended to.
  auto output = ExportOutputFile::open(out_path, false);
  if (!output)
    return excel_step_failure("Failed to create output file", output.error(), 0, out_path);
  csv::Writer writer(*output, csv::WriterOptions{','});

  std::vector<std::string> names;
  // The first stored row gives the names only when the sheet has rows; fetching the next row then
  // consumes the header row.
  if (config.has_headers && height > 0) {
    // The range's first row is the first stored row.
    names = excel_header_names(pending, bounds->first_column, 0, width);
    if (auto fetched = fetch(); !fetched)
      return excel_step_failure(read_step, fetched.error(), 0, out_path);
  } else {
    // With no header row every column takes its default name, Column_1 up to Column_{width}.
    names = default_excel_column_names(0, width);
  }
  const SourceColumnIndex index = build_source_column_index(names);

  if (config.include_headers) {
    // Header and builder both get an empty injected list, so the Excel export adds no injected
    // columns.
    std::vector<std::string> header = csv_header_fields(lists, {});
    for (const std::string& field : header) writer.write_field(field);
    if (auto written = writer.end_record(); !written)
      return excel_step_failure("Failed to write headers", written.error(), 0, out_path);
    print_line("📝 Headers written: " + std::to_string(header.size()));
  }

  // Made after the header write, so only failures from here on remove the output, unless
  // keep_partial_output is called.
  PartialOutputGuard guard(out_path);
  CsvRecordBuilder builder(lists, {}, index);
  // Only the cells some rule reads are turned into text.
  std::vector<char> needed(width, 0);
  for (const ColumnConfig& rule : config.columns) {
    auto at = index.find(rule.name);
    if (at != index.end()) needed[at->second] = 1;
  }
  std::vector<std::string> texts(width);
  std::vector<std::string_view> source(width);
  // Lists the texts set for the previous row, so only those are cleared and not all width entries.
  std::vector<std::size_t> filled;
  std::vector<std::string_view> out;
  std::uint64_t written = 0;
  std::uint64_t dropped = 0;
  for (std::uint64_t position = first_data; position < height; ++position) {
    // k is 1-based within the range; with headers the first data row is 2.
    const std::uint64_t k = position + 1;
    for (std::size_t i : filled) {
      texts[i].clear();
      source[i] = {};
    }
    filled.clear();
    // The pending row is used only when its offset from the range's first row is this position;
    // otherwise the position builds from empty fields.
    if (have_pending && pending.row - bounds->first_row == position) {
      for (const xlsx::PlacedCell& placed : pending.cells) {
        const std::size_t i = placed.column - bounds->first_column;
        if (!needed[i]) continue;
        texts[i] = cell_text(placed.cell);
        source[i] = texts[i];
        filled.push_back(i);
      }
      // The next stored row is fetched only once this one has been consumed.
      if (auto fetched = fetch(); !fetched)
        return excel_step_failure(read_step, fetched.error(), written, out_path);
    }
    // A hashing or encryption failure ends the whole run with the rows written so far, and the
    // guard then removes the output.
    if (auto failed = builder.build(source, *hash_keys, encryption->cipher(), out)) {
      std::string message =
          std::string(failed->step) + " at row " + std::to_string(k) + ": " + failed->cause;
      return excel_failure(std::move(message), std::move(failed->cause), written, out_path);
    }
    for (std::string_view field : out) writer.write_field(field);
    // A failed record write drops the row and carries on; the drop count fails the run once the
    // rows are done.
    if (auto done = writer.end_record(); !done) {
      print_line("⚠️ Error writing row " + std::to_string(k) + ": " + done.error());
      ++dropped;
      continue;
    }
    ++written;
    progress.row_written(written);
  }

  // The writer is flushed before the file is finished, so no buffered record is lost.
  if (auto flushed = writer.flush(); !flushed)
    return excel_step_failure("Failed to flush output file", flushed.error(), written, out_path);
  if (auto finished = output->finish(); !finished)
    return excel_step_failure("Failed to flush output file", finished.error(), written, out_path);
  progress.finish(written);
  print_line("✅ Streaming Excel export completed: " + std::to_string(written) + " rows processed");
  // Any dropped row fails the result, and because keep_partial_output is never called, the guard
  // removes the output.
  if (dropped > 0) {
    const std::string d = std::to_string(dropped);
    return excel_failure("Export INCOMPLETE: " + d + " row(s) dropped due to write errors; " +
                             std::to_string(written) +
                             " written. The output is missing data and must not be uploaded.",
                         d + " rows dropped during export", written, out_path);
  }
  // Only a run with no dropped row keeps its file.
  guard.keep_partial_output();
  ExportResult r;
  r.success = true;
  r.message = "Successfully exported " + std::to_string(written) + " rows from Excel";
  r.total_rows_processed = written;
  r.output_file_path = out_path;
  // Only a successful result carries the encryption key information.
  r.encryption_key_info = encryption->key_info;
  return r;
}

CommandResult streaming_excel_export_command(const json::Value& args, CommandContext& ctx) {
  auto config = extract_excel_streaming_export_config_arg(args);
  if (!config) return config.take_error();
  // Replies an ExportResult for every run; an error text comes only from a config that cannot be
  // decoded.
  return JsonText::of(streaming_excel_export(*config, ctx.app()));
}

}  // namespace dv::exports
