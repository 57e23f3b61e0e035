// SQLite path: the file named by the connection description, opened
// read-only; no count query. Texts: "Failed to open SQLite database: {e}"
// (NDJSON) or "Failed to open SQLite database '{path}' at {time}: {e}"
// (CSV); "Failed to prepare query: {e}"; a statement with parameters
// "Query failed: {e}" (NDJSON) or "Failed to execute query: {e}" (CSV); a
// failing step "Failed to read row: {e}" (NDJSON) or "Error processing row:
// {e}" (CSV).
#include <sqlite3.h>

#include "db/failure_text.h"
#include "db/sqlite.h"
#include "db_export/db_values.h"
#include "db_export/engine_paths.h"
#include "db_export/source_query.h"
#include "export/console.h"
#include "model/timestamp.h"

namespace dv::db_export {

Status sqlite_rows(const DatabaseStreamingExportConfig& request, StreamContext& context) {
  const bool csv = context.format == OutputFormat::csv;
  auto path = db::sqlite_database_path(request.database_config);
  if (!path) return path.take_error();

  auto open_failure = [&](const std::string& why) {
    if (csv) {
      return fail("Failed to open SQLite database '" + *path + "' at " + rfc3339_now() + ": " +
                  why);
    }
    return fail_step("Failed to open SQLite database", why);
  };
  if (path->find('\0') != std::string::npos)
    return open_failure("the path contains a NUL character");
  // Read-only: an export never creates or changes the file it reads.
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path->c_str(), &raw,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  db::SqliteDb sqlite{raw};
  if (rc != SQLITE_OK) {
    return open_failure(sqlite ? db::clean_error(sqlite3_errmsg(sqlite.get()))
                               : sqlite3_errstr(rc));
  }
  auto db_error = [&] { return db::clean_error(sqlite3_errmsg(sqlite.get())); };

  auto query =
      build_source_query(request.database_config.db_type, request.table_name, request.query);
  if (!query) return query.take_error();
  exports::print_line("🔍 Executing SQLite query: " + *query);

  sqlite3_stmt* raw_stmt = nullptr;
  rc = sqlite3_prepare_v2(sqlite.get(), query->c_str(), static_cast<int>(query->size()), &raw_stmt,
                          nullptr);
  db::SqliteStmt stmt{raw_stmt};
  if (rc != SQLITE_OK) return fail_step("Failed to prepare query", db_error());
  if (!stmt) return fail("Failed to prepare query: the statement is empty");
  sqlite3_stmt* s = stmt.get();
  if (!sqlite3_stmt_readonly(s)) {
    return fail("Failed to prepare query: an export cannot run a statement that changes data");
  }
  if (int needed = sqlite3_bind_parameter_count(s); needed > 0) {
    std::string why =
        "Wrong number of parameters passed to query. Got 0, needed " + std::to_string(needed);
    return fail_step(csv ? "Failed to execute query" : "Query failed", why);
  }

  RowBatcher batcher(context, std::nullopt);
  const int ncols = sqlite3_column_count(s);
  batcher.set_columns(db::sqlite_column_names(s, 0, ncols));
  while (true) {
    rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      return batcher.failed(
          fail_step(csv ? "Error processing row" : "Failed to read row", db_error()));
    }
    auto added = batcher.add_row([s](std::size_t position, std::string& out) {
      append_sqlite_value(s, static_cast<int>(position), out);
    });
    if (!added) return added;
  }
  return batcher.finish();
}

}  // namespace dv::db_export
