/*
 * Runs the CSV import into SQL Server. It checks the database type, tests the connection, takes
 * the pre-scanned files or scans the folder, then imports each file in order through
 * import_csv_file. A start event is emitted first, one event before each file and a completion
 * event at the end. Failures before the first file return through early_import_failure with no
 * event; per-file failures are collected and the loop goes on.
 */
#include "sqlimport/import_command.h"

#include "db/commands.h"
#include "sqlimport/folder_scan.h"
#include "sqlimport/import_console.h"
#include "sqlimport/pipeline.h"

namespace dv::sqlimport {

ImportResult early_import_failure(std::string message, std::string error) {
  ImportResult r;
  r.message = std::move(message);
  r.errors.push_back(std::move(error));
  return r;
}

void emit_import_completed(EventSink& events, const std::string& label,
                           const ImportResult& result, std::size_t total_files) {
  ImportProgress end;
  end.current_file = label;
  end.status = label;
  end.files_processed = result.files_processed;
  end.total_files = total_files;
  // All four row fields carry the imported total, so the final event shows every stage at the same
  // count.
  end.rows_loaded = end.rows_converted = end.rows_imported = end.total_rows =
      result.total_rows_imported;
  end.percentage = 100.0;
  emit_progress(events, end);
}

ImportResult import_csv_to_sqlserver(const CsvImportConfig& request, EventSink& events) {
  const DatabaseConfig& db = request.database_config;
  say("🚀 Starting CSV to SQL Server import");
  say("📁 Folder: " + request.folder_path);
  say("🗄️ Database: " + db.username + "@" + db.host + ":" + std::to_string(db.port) + "/" +
      db.database);
  // The type check is an exact string comparison, so any other spelling of the type is rejected.
  if (db.db_type != "sqlserver") {
    return early_import_failure("Only SQL Server is supported for CSV import", "Unsupported database type");
  }
  // The connection is tested before any scanning, so a bad database config fails without touching
  // the files.
  const ConnectionTestResult test = db::run_connection_test(db);
  if (!test.success) {
    return early_import_failure("Database connection failed",
                         test.error_details.value_or("Unknown connection error"));
  }
  std::vector<CsvFileInfo> files;
  if (request.csv_files) {
    // The request's list is copied as it is; its delimiters and table names are used without a
    // rescan.
    files = *request.csv_files;
    say("📋 Using pre-scanned files: " + std::to_string(files.size()) + " files");
  } else {
    say("🔍 Scanning folder for CSV files...");
    std::optional<std::uint64_t> rows;
    if (request.preview_rows) rows = static_cast<std::uint64_t>(*request.preview_rows);
    auto scanned = scan_csv_folder(request.folder_path, request.delimiter,
                                   request.auto_detect_delimiter, rows);
    if (!scanned) return early_import_failure("Failed to scan CSV folder", scanned.error());
    files = std::move(*scanned);
  }
  // An empty list, whether scanned or pre-scanned, ends the run as an early failure.
  if (files.empty()) return early_import_failure("No CSV files found in the specified folder", "No CSV files found");

  const auto total_files = static_cast<std::uint32_t>(files.size());
  ImportProgress start;
  start.current_file = "Starting import...";
  start.status = "Initializing...";
  start.total_files = total_files;
  emit_progress(events, start);

  ImportResult result;
  for (std::uint32_t i = 0; i < total_files; ++i) {
    const CsvFileInfo& file = files[i];
    ImportProgress p;
    p.current_file = file.file_name;
    p.status = "Processing file " + std::to_string(i + 1) + " of " + std::to_string(total_files);
    p.files_processed = result.files_processed;
    p.total_files = total_files;
    p.total_rows = file.estimated_rows;
    // The percentage is taken before file i is imported, so three files give 0, 33.3 and 66.7. The
    // 100 comes from emit_import_completed.
    p.percentage = static_cast<double>(i) / static_cast<double>(total_files) * 100.0;
    emit_progress(events, p);
    // The file number is passed 1-based, matching the "Processing file i+1 of n" status text.
    auto imported = import_csv_file(request, file, events, i + 1, total_files);
    if (imported) {
      ++result.files_processed;
      result.total_rows_imported += imported->rows;
      result.tables_created.push_back(imported->table);
      say("✅ Successfully imported " + std::to_string(imported->rows) + " rows from " +
          file.file_name);
    } else {
      std::string text = "Failed to import " + file.file_name + ": " + imported.error();
      say("❌ " + text);
      // The failure text is printed and also kept in errors, and the loop moves on to the next
      // file.
      result.errors.push_back(std::move(text));
    }
  }
  emit_import_completed(events, "Import completed", result, total_files);
  // The run counts as a success if any file was imported, so errors can be non-empty when success
  // is true.
  result.success = result.files_processed > 0;
  result.message = result.success ? "Successfully imported " +
                                        std::to_string(result.files_processed) + " files with " +
                                        std::to_string(result.total_rows_imported) + " total rows"
                                  : "No files were successfully imported";
  say("🏁 Import completed: " + std::to_string(result.files_processed) + " files processed, " +
      std::to_string(result.total_rows_imported) + " rows imported");
  return result;
}

}  // namespace dv::sqlimport
