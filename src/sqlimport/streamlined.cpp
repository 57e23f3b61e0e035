/*
 * Imports each CSV file into SQL Server one file at a time on the calling thread, with no
 * conversion tasks or queues. streamlined_csv_import tests the connection and takes the caller's
 * pre-scanned files or scans the folder. It then calls streamlined_import_file for each file in
 * order and sums the results. Each file gets its own connection and optionally a new table, and
 * its rows are read into name-keyed maps that direct_bulk_insert stores batch by batch on that
 * connection. A failed file goes into the result's errors and the loop moves on to the next.
 */
#include <chrono>

#include "csv/byte_io.h"
#include "csv/reader.h"
#include "db/commands.h"
#include "sqlimport/bulk_insert.h"
#include "sqlimport/folder_scan.h"
#include "sqlimport/import_command.h"
#include "sqlimport/import_connection.h"
#include "sqlimport/import_console.h"
#include "sqlimport/pipeline.h"
#include "sqlimport/table_sql.h"

namespace dv::sqlimport {
namespace {

using Clock = std::chrono::steady_clock;

std::string text_of(std::uint64_t n) { return std::to_string(n); }

// Rows per insert batch, fewer for wider tables: 10 columns give 5000, 16 to 50 give 3500, and 51
// give 2500.
std::size_t streamlined_batch_size(std::size_t columns) {
  if (columns < 16) return 5000;
  if (columns <= 50) return 3500;
  return 2500;
}

// Holds references to the file and the sink, so it must not outlive either. number is the file's
// position in the list, not the count of files done.
struct FileRun {
  const CsvFileInfo& file;
  std::uint32_t number = 0;  // 1-based
  std::uint32_t total_files = 0;
  EventSink& events;

  void emit(std::string status, std::uint64_t read, std::uint64_t imported,
            double percentage) const {
    ImportProgress p;
    p.current_file = file.file_name;
    p.status = std::move(status);
    p.files_processed = number;
    p.total_files = total_files;
    // Here one read step both loads and converts, so both counters report the rows read.
    p.rows_loaded = p.rows_converted = read;
    p.rows_imported = imported;
    p.total_rows = file.estimated_rows;
    p.percentage = percentage;
    emit_progress(events, p);
  }
};

Result<std::uint64_t> streamlined_import_file(const CsvFileInfo& file,
                                              const CsvImportConfig& request, EventSink& events,
                                              std::uint32_t number, std::uint32_t total_files) {
  const FileRun run{file, number, total_files, events};
  say("📄 Processing file with streamlined import: " + file.file_name +
      " (columns already analyzed)");
  // why names the failed connection step; login failures and any other step share the generic
  // message below.
  ConnectFailure why;
  auto client = open_import_connection(request.database_config, why);
  if (!client) {
    switch (why.step) {
      case ConnectStep::tcp:
        return fail("Failed to connect to SQL Server: " + why.text);
      case ConnectStep::no_delay:
        return fail("Failed to set TCP_NODELAY: " + why.text);
      case ConnectStep::login:
        break;
    }
    return fail("Failed to establish SQL Server connection: " + why.text);
  }
  say("✅ SQL Server connection established successfully!");
  // Built with the same arguments the outer loop uses for tables_created, so that list names the
  // tables actually written.
  const std::string table = import_table_name(request, file);
  if (request.create_tables) {
    const std::string sql = build_create_table_sql(table, file.columns, request.overwrite_existing);
    say("🔨 Creating table with pre-analyzed schema: " + table);
    if (auto created = run_statements(**client, sql); !created) {
      return fail("Failed to create table " + table + ": " + created.error());
    }
  }
  say("📊 Starting streamlined bulk import with pre-analyzed columns...");
  say("🚀 Starting streamlined bulk processing for " + text_of(file.estimated_rows) +
      " rows with pre-analyzed columns");
  auto source = csv::FileSource::open(file.file_path);
  if (!source) return fail("Failed to open CSV file: " + source.error());
  csv::ReaderOptions options;
  options.delimiter = delimiter_byte(file.detected_delimiter);
  options.has_headers = true;
  options.flexible = true;
  // The header row is consumed here, so the loop's first read_record returns data.
  csv::Reader reader(*source, options);
  (void)reader.headers();

  const DateFormats date_formats = collect_date_formats(file.columns);
  const std::size_t c = file.columns.size();
  const std::size_t size = streamlined_batch_size(c);
  say("📊 Table characteristics: " + text_of(c) + " columns, " + text_of(file.estimated_rows) +
      " rows - using batch size: " + text_of(size));
  std::vector<CsvRow> batch;
  batch.reserve(size);
  run.emit("Reading and processing data with direct conversion...", 0, 0, 0.0);

  std::uint64_t rows_read = 0;
  std::uint64_t rows_imported = 0;
  std::uint32_t full_batches = 0;
  Clock::duration read_time{};
  csv::Record record;
  std::uint64_t last_failed_line = 0;
  // A row that fails to read is reported and skipped without counting it, so "row N" names the
  // next row to be counted. If the reader fails again at the same line it has not moved on, so the
  // loop stops and the rows batched so far are still stored below.
  while (true) {
    const auto read_from = Clock::now();
    auto got = reader.read_record(record);
    if (!got) {
      say("⚠️ Error reading row " + text_of(rows_read + 1) + ": " + got.error());
      if (reader.line() == last_failed_line) break;
      last_failed_line = reader.line();
      continue;
    }
    if (!*got) break;
    ++rows_read;
    // Counts only successful reads and is reset after each full batch, so the logged figure covers
    // one batch.
    read_time += Clock::now() - read_from;
    CsvRow row;
    // Cells past the analysed columns are dropped, and a short record leaves its missing columns
    // out of the row. Cells are keyed by analysed column name, so a later duplicate name
    // overwrites an earlier one.
    for (std::size_t j = 0; j < record.size() && j < c; ++j) {
      row.insert_or_assign(file.columns[j].name, std::string(record[j]));
    }
    batch.push_back(std::move(row));
    if (batch.size() < size) continue;

    // Average read time per row of this batch; for example, 3.5 ms spent on 3500 rows logs 1 µs.
    say("⏱️  Performance breakdown for " + text_of(size) + " rows - CSV Read: " +
        format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(read_time) /
                        static_cast<long>(size)) +
        " (No intermediate conversion needed)");
    // Once more than 800,000 rows are stored, each later full batch first runs SELECT 1. A failed
    // check is only logged.
    if (rows_imported > 800'000) {
      say("🔍 Connection health check at " + text_of(rows_imported) + " rows...");
      if (auto healthy = run_statements(**client, "SELECT 1"); healthy) {
        say("✅ Connection healthy");
      } else {
        say("⚠️ Connection issue detected: " + healthy.error() +
            " - continuing with current connection");
      }
    }
    auto stored = direct_bulk_insert(**client, table, file.columns, batch, date_formats);
    // A failed insert ends this file at once. Rows from its earlier batches are not added to any
    // total, and the outer loop records the error.
    if (!stored) return stored.take_error();
    rows_imported += *stored;
    batch.clear();
    ++full_batches;
    read_time = {};
    // Sends an event every fifth full batch; with 5000-row batches that is after 25,000, 50,000
    // and so on. The percentage compares stored rows with the scan's estimate.
    if (full_batches % 5 == 0) {
      run.emit("Imported " + text_of(rows_imported) + " of " + text_of(file.estimated_rows) +
                   " rows",
               rows_read, rows_imported,
               static_cast<double>(rows_imported) / static_cast<double>(file.estimated_rows) *
                   100.0);
    }
    say("📊 Processed batch: " + text_of(rows_imported) + " total rows imported so far");
  }
  // Without this, up to size − 1 trailing rows would never be stored.
  if (!batch.empty()) {
    auto stored = direct_bulk_insert(**client, table, file.columns, batch, date_formats);
    if (!stored) return stored.take_error();
    rows_imported += *stored;
    say("📊 Final batch processed: " + text_of(*stored) + " rows");
  }
  run.emit("Streamlined import completed: " + text_of(rows_imported) + " rows imported", rows_read,
           rows_imported, 100.0);
  say("✅ Streamlined bulk processing completed: " + text_of(rows_imported) + " rows imported");
  say("✅ Streamlined import completed: " + text_of(rows_imported) + " rows imported");
  return rows_imported;
}

}  // namespace

ImportResult streamlined_csv_import(const CsvImportConfig& request, EventSink& events) {
  say("🚀 Starting streamlined CSV import (unified preview + bulk insert)");
  say("📁 Folder: " + request.folder_path);
  const ConnectionTestResult test = db::run_connection_test(request.database_config);
  if (!test.success) {
    return early_import_failure("Database connection failed",
                                test.error_details.value_or("Unknown connection error"));
  }
  std::vector<CsvFileInfo> files;
  // Pre-scanned files are copied as given. Otherwise the folder must exist and is scanned with the
  // request's delimiter options, and preview_rows becomes the sample size when set.
  if (request.csv_files) {
    files = *request.csv_files;
    say("📋 Using pre-scanned files: " + text_of(files.size()) + " files");
  } else {
    say("🔍 Scanning folder for CSV files using unified preview...");
    say("🔍 Scanning folder using unified CSV preview: " + request.folder_path);
    std::error_code ec;
    const auto status = std::filesystem::status(request.folder_path, ec);
    if (ec || !std::filesystem::exists(status)) {
      return early_import_failure("Failed to scan CSV folder", "Folder does not exist");
    }
    ScanOptions options{request.folder_path, request.delimiter, request.auto_detect_delimiter,
                        std::nullopt};
    if (request.preview_rows) options.sample_rows = static_cast<std::uint64_t>(*request.preview_rows);
    if (auto scanned = scan_folder_for_import(options, request.folder_path, files); !scanned) {
      return early_import_failure("Failed to scan CSV folder", scanned.error());
    }
    say("📊 Found " + text_of(files.size()) + " CSV files with unified analysis");
  }
  if (files.empty()) {
    return early_import_failure("No CSV files found in the specified folder", "No CSV files found");
  }
  const auto n = static_cast<std::uint32_t>(files.size());
  ImportProgress start;
  start.current_file = "Starting streamlined import...";
  start.status = "Initializing unified import process...";
  start.total_files = n;
  emit_progress(events, start);

  ImportResult result;
  // The event before each file gives k of n as the percentage; for example, the third of four
  // files starts at 50%. files_processed there counts only files that have succeeded so far.
  for (std::uint32_t k = 0; k < n; ++k) {
    const CsvFileInfo& file = files[k];
    ImportProgress p;
    p.current_file = file.file_name;
    p.status = "Processing file " + text_of(k + 1) + " of " + text_of(n) + " with streamlined import";
    p.files_processed = result.files_processed;
    p.total_files = n;
    p.total_rows = file.estimated_rows;
    p.percentage = static_cast<double>(k) / static_cast<double>(n) * 100.0;
    emit_progress(events, p);
    auto imported = streamlined_import_file(file, request, events, k + 1, n);
    if (imported) {
      ++result.files_processed;
      result.total_rows_imported += *imported;
      result.tables_created.push_back(import_table_name(request, file));
      say("✅ Successfully imported " + text_of(*imported) + " rows from " + file.file_name +
          " using streamlined process");
    } else {
      std::string text = "Failed to import " + file.file_name + ": " + imported.error();
      say("❌ " + text);
      result.errors.push_back(std::move(text));
    }
  }
  emit_import_completed(events, "Streamlined import completed", result, n);
  // The run counts as a success when at least one file was imported, even if others failed.
  result.success = result.files_processed > 0;
  result.message = result.success
                       ? "Successfully imported " + text_of(result.files_processed) +
                             " files with " + text_of(result.total_rows_imported) +
                             " total rows using streamlined process"
                       : "No files were successfully imported";
  say("🏁 Streamlined import completed: " + text_of(result.files_processed) +
      " files processed, " + text_of(result.total_rows_imported) + " rows imported");
  return result;
}

}  // namespace dv::sqlimport
