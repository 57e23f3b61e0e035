/*
 * Runs one database export to a CSV or NDJSON file. streaming_database_export logs the request and
 * picks the format, and export_database then sets up encryption, creates the output, writes the
 * CSV header, obtains hash keys, streams the rows through the engine chosen by run_engine and
 * finishes the file. Each step's failure returns at once as an ExportResult carrying that step's
 * message, its bare cause and the rows counted so far.
 */
#include "db_export/db_export.h"

#include "csv/writer.h"
#include "db_export/engine_paths.h"
#include "db_export/export_output.h"
#include "db_export/row_batch.h"
#include "export/console.h"
#include "export/csv_layout.h"
#include "export/export_columns.h"
#include "export/export_keys.h"

namespace dv::db_export {
namespace {

// The message is the step-prefixed text; error holds the cause alone.
struct Failure {
  std::string message;
  std::string error;
};

Failure failure(std::string_view step, const std::string& cause) {
  return {fail_step(step, cause).text, cause};
}

ExportResult failed_result(const DatabaseStreamingExportConfig& request, Failure f,
                           std::uint64_t rows) {
  ExportResult r;
  r.success = false;
  r.message = std::move(f.message);
  r.error = std::move(f.error);
  r.total_rows_processed = rows;
  r.output_file_path = request.output_file_path;
  return r;
}

// The engine is recorded in the context before its row reader runs. An unknown db_type fails with
// "Unsupported database type".
Status run_engine(const DatabaseStreamingExportConfig& request, StreamContext& context) {
  const std::string& type = request.database_config.db_type;
  if (type == "sqlite") {
    context.engine = Engine::sqlite;
    return sqlite_rows(request, context);
  }
  if (type == "postgresql") {
    context.engine = Engine::postgresql;
    return postgres_rows(request, context);
  }
  if (type == "mysql") {
    context.engine = Engine::mysql;
    return mysql_rows(request, context);
  }
  if (type == "sqlserver") {
    context.engine = Engine::sqlserver;
    return sqlserver_rows(request, context);
  }
  return fail("Unsupported database type");
}

ExportResult export_database(const DatabaseStreamingExportConfig& request, const AppHandle& app,
                             OutputFormat format) {
  const bool csv = format == OutputFormat::csv;
  exports::print_line(csv ? "📋 Format: CSV (comma-separated values)"
                          : "📋 Format: NDJSON (one JSON object per line)");
  std::uint64_t rows = 0;
  emit_progress(app, {0, 0, "Connecting to database...", 0.0});

  exports::ColumnLists lists = exports::build_column_lists(request.columns);
  // Whether a column is token-pseudonymised decides both the encryption setup and the kind of hash
  // keys obtained.
  const bool token_pseudonymised = exports::has_token_pseudonymised_column(request.columns);

  const exports::KeyInputs inputs{request.id_token, request.client_id, request.password_hash,
                                  request.encrypted_data_key, request.anonymise_key};
  auto encryption = exports::set_up_run_encryption(app.paths(), inputs, token_pseudonymised);
  if (!encryption) {
    return failed_result(request, failure(exports::encryption_setup_step, encryption.error()), 0);
  }

  auto output = ExportOutput::create(request.output_file_path);
  if (!output) {
    return failed_result(request, failure("Failed to create output file", output.error()), 0);
  }

  // The header row is flushed here, so a write error surfaces before any keys are taken or rows
  // read.
  if (csv && request.include_headers) {
    std::vector<std::string> header = exports::csv_header_fields(lists, {});
    csv::Writer writer(*output, {});
    for (const std::string& field : header) writer.write_field(field);
    Status written = writer.end_record();
    if (written) written = writer.flush();
    if (!written) {
      return failed_result(request, failure("Failed to write CSV headers", written.error()), 0);
    }
    exports::print_line("📝 CSV Headers written: " + std::to_string(header.size()));
  }

  // The last argument tells whether any column is anonymised.
  auto hash_keys = exports::obtain_hash_keys(app.paths(), inputs, token_pseudonymised,
                                             !lists.anonymised.empty());
  if (!hash_keys) {
    return failed_result(request, failure(exports::hash_keys_step, hash_keys.error()), 0);
  }

  // Engine::sqlite is only a starting value; run_engine overwrites it with the engine it
  // dispatches to.
  StreamContext context{
      format, Engine::sqlite, lists, *hash_keys, encryption->cipher(), *output, app, rows};
  // The failure carries the rows counted so far, so a partial run reports how far it got.
  if (auto streamed = run_engine(request, context); !streamed) {
    return failed_result(request, failure("Database streaming failed", streamed.error()), rows);
  }
  if (auto flushed = output->finish(); !flushed) {
    return failed_result(request, failure("Failed to flush output file", flushed.error()), rows);
  }
  emit_progress(app, {rows, rows, "Export completed", 100.0});
  exports::print_line(
      std::string(csv ? "✅ CSV export completed: " : "✅ NDJSON export completed: ") +
      std::to_string(rows) + " rows");

  ExportResult r;
  r.success = true;
  r.message = "Successfully exported " + std::to_string(rows) + " rows in " +
              (csv ? "CSV" : "NDJSON") + " format";
  r.total_rows_processed = rows;
  r.output_file_path = request.output_file_path;
  // The key information comes from the encryption set up at the start of the run.
  r.encryption_key_info = encryption->key_info;
  return r;
}

}  // namespace

ExportResult export_database_to_ndjson(const DatabaseStreamingExportConfig& request,
                                       const AppHandle& app) {
  return export_database(request, app, OutputFormat::ndjson);
}

ExportResult export_database_to_csv(const DatabaseStreamingExportConfig& request,
                                    const AppHandle& app) {
  return export_database(request, app, OutputFormat::csv);
}

ExportResult streaming_database_export(const DatabaseStreamingExportConfig& request,
                                       const AppHandle& app) {
  // A missing format is treated as "ndjson". The column counts logged below cover every column,
  // whether imported or not.
  const std::string format = request.export_format.value_or("ndjson");
  const DatabaseConfig& db = request.database_config;
  exports::print_line("🚀 Starting streaming database export (format: " + format + ")");
  exports::print_line("📁 Output: " + request.output_file_path);
  exports::print_line("🗄️ Database: " + db.username + "@" + db.host + ":" +
                      std::to_string(db.port) + "/" + db.database);
  std::size_t imported = 0, pseudonymised = 0;
  for (const ColumnConfig& c : request.columns) {
    imported += c.should_import ? 1 : 0;
    pseudonymised += c.should_pseudonymize ? 1 : 0;
  }
  exports::print_line("📊 Columns: " + std::to_string(request.columns.size()) +
                      " (import: " + std::to_string(imported) +
                      ", pseudonymize: " + std::to_string(pseudonymised) + ")");
  if (format == "ndjson") return export_database_to_ndjson(request, app);
  if (format == "csv") return export_database_to_csv(request, app);
  // An unknown format returns before export_database runs, so no output file is created.
  ExportResult r;
  r.message = "Unsupported export format: " + format;
  r.error = r.message;
  r.output_file_path = request.output_file_path;
  return r;
}

void register_db_export_commands(CommandRegistry& registry) {
  registry.add_task("streaming_database_export", [](const json::Value& args, CommandContext& ctx) {
    auto request = extract_database_streaming_export_config_arg(args);
    // An argument that does not parse is returned as the command's error, and no export is
    // started.
    if (!request) return CommandResult(request.take_error());
    return CommandResult(JsonText::of(streaming_database_export(*request, ctx.app())));
  });
}

}  // namespace dv::db_export
