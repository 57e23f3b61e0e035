// Database exports: one table or custom query of a SQLite, PostgreSQL,
// MySQL or SQL Server database to one CSV or NDJSON file, with per-column
// protection.
//
// streaming_database_export picks the writer by `export_format` ("ndjson"
// when absent, or "csv"; any other word fails at once with "Unsupported
// export format: {format}" and touches no file). Each export sets up
// encryption only when a column is token-pseudonymised, creates the output
// behind a 4 MiB buffer (the CSV one writes its header), takes its hash
// keys, streams the rows in batches of 20,000 finished on the data-parallel
// pool, emits "export-progress" ({0, 0, "Connecting to database..."}, the
// engine's start and per-batch events, then {n, n, "Export completed",
// 100.0}) and answers an ExportResult with the row count, the path and the
// key information. Every failure is an ExportResult with `success` false
// ("Encryption setup failed: {e}", "Failed to create output file: {e}",
// "Failed to write CSV headers: {e}", "Failed to obtain pseudonymisation
// key: {e}", "Database streaming failed: {e}", "Failed to flush output
// file: {e}"), and a failed export removes its output file so that no
// partial export is left to be packed as if complete. Console lines go to
// standard output and never show a key, a password or a value. Each call
// is one run with its own connection, file and keys; runs may go on at
// once.
#pragma once

#include "command/command_context.h"
#include "command/command_registry.h"
#include "model/export.h"

namespace dv::db_export {

ExportResult streaming_database_export(const DatabaseStreamingExportConfig& request,
                                       const AppHandle& app);

ExportResult export_database_to_ndjson(const DatabaseStreamingExportConfig& request,
                                       const AppHandle& app);
ExportResult export_database_to_csv(const DatabaseStreamingExportConfig& request,
                                    const AppHandle& app);

// Installs streaming_database_export, run as a task, its argument "config".
void register_db_export_commands(CommandRegistry& registry);

}  // namespace dv::db_export
