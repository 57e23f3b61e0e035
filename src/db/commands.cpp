/*
 * Runs the three database commands. Each does its work in an immediately invoked lambda that
 * returns a Result, so every failure is a single early return. The caller then copies either the
 * value or the error text into the command's result record. The lambda also scopes the connection,
 * which closes before the result is built. Unknown engine words are refused before any connect.
 * SQL Server previews go to their own routine; the other engines build a preview statement and run
 * it through the Connection interface.
 */
#include "db/commands.h"

#include <chrono>

#include "db/connection.h"
#include "db/console.h"
#include "db/failure_text.h"
#include "db/sql_text.h"
#include "db/sqlserver.h"

namespace dv::db {
namespace {

// Exact, case-sensitive match against the four engine words that open_connection dispatches on.
bool known_engine(const std::string& db_type) {
  return db_type == "postgresql" || db_type == "mysql" || db_type == "sqlite" ||
         db_type == "sqlserver";
}

// The console target, without the password, for example "user@host:5432/db".
std::string target_line(const DatabaseConfig& c) {
  return c.username + "@" + c.host + ":" + std::to_string(c.port) + "/" + c.database;
}

}  // namespace

ConnectionTestResult run_connection_test(const DatabaseConfig& config) {
  // The clock starts before the console line is printed, so printing falls inside the reported
  // connection_time_ms.
  auto start = Clock::now();
  console_line("Testing database connection for: " + target_line(config));
  Result<std::string> outcome = [&]() -> Result<std::string> {
    if (!known_engine(config.db_type)) return fail(std::string(unsupported_type_text));
    auto conn = open_connection(config, Caller::connection_test);
    if (!conn) return conn.take_error();
    return (*conn)->test_query();
  }();  // the connection is closed here, inside the timed span
  ConnectionTestResult result;
  result.connection_time_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  if (outcome) {
    result.success = true;
    result.message = std::move(*outcome);
  } else {
    // On failure the message is fixed and the engine's text goes only to error_details.
    result.message = "Connection failed";
    result.error_details = std::move(outcome).error();
  }
  return result;
}

TablesResult load_database_tables(const DatabaseConfig& config) {
  console_line("Loading tables from database: " + target_line(config));
  TablesResult result;
  auto tables = [&]() -> Result<std::vector<TableInfo>> {
    if (!known_engine(config.db_type)) return fail(std::string(unsupported_type_text));
    auto conn = open_connection(config, Caller::table_listing);
    if (!conn) return conn.take_error();
    return (*conn)->list_tables(config);
  }();
  if (tables) {
    result.success = true;
    result.tables = std::move(*tables);
  } else {
    result.error_details = std::move(tables).error();
  }
  return result;
}

Result<std::string> preview_statement(const PreviewRequest& request) {
  // Uses the same default as preview_database_data's n, so with previewRows absent both the LIMIT
  // and the row cap are 100.
  const std::string limit =
      " LIMIT " + std::to_string(request.preview_rows.value_or(default_preview_rows));
  // A custom query is used even when a table name is also given.
  if (request.query) {
    if (auto ok = validate_custom_query(*request.query); !ok) return ok.take_error();
    std::string inner(trimmed_custom_query(*request.query));
    // SQLite wraps the query with no alias; the other engines get "AS subquery". For query "SELECT
    // a FROM t" with no previewRows, this gives "SELECT * FROM (SELECT a FROM t) AS subquery LIMIT
    // 100".
    if (request.config.db_type == "sqlite") return "SELECT * FROM (" + inner + ")" + limit;
    return "SELECT * FROM (" + inner + ") AS subquery" + limit;
  }
  if (request.table_name) {
    // A name that cannot be quoted for this engine ends the preview with the quoting error.
    auto table = quote_qualified_identifier(*request.table_name, request.config.db_type);
    if (!table) return table.take_error();
    return "SELECT * FROM " + *table + limit;
  }
  // Reached only when neither a query nor a table name is present.
  return fail("Either table_name or query must be provided");
}

PreviewDataResult preview_database_data(const PreviewRequest& request,
                                        const ColumnAnalyzer& analyzer) {
  const DatabaseConfig& config = request.config;
  console_line("Previewing database data for: " + target_line(config));
  // n caps the rows in the preview call and is also the LIMIT written into the statement.
  const std::uint32_t n = request.preview_rows.value_or(default_preview_rows);
  auto data = [&]() -> Result<PreviewData> {
    if (!known_engine(config.db_type)) return fail(std::string(unsupported_type_text));
    // For SQL Server the whole preview, including the statement, is left to
    // preview_sqlserver_data; no generic connection is opened here.
    if (config.db_type == "sqlserver") {
      return preview_sqlserver_data(config, request.table_name, request.query, n, analyzer);
    }
    auto conn = open_connection(config, Caller::data_preview);
    if (!conn) return conn.take_error();
    // Built after connecting, so a connection failure is reported first.
    auto statement = preview_statement(request);
    if (!statement) return statement.take_error();
    auto rows = (*conn)->preview(*statement, n);
    if (!rows) return rows.take_error();
    // The connection is released before column typing, so the analysis does not keep it open.
    conn->reset();
    PreviewData out;
    // Engine-typed columns are refined by the analyzer; untyped ones are analysed from the column
    // names and row values alone.
    if (rows->typed) {
      out.columns = refine_column_types(rows->columns, rows->rows, analyzer);
    } else {
      std::vector<std::string> names;
      for (const auto& c : rows->columns) names.push_back(c.name);
      out.columns =
          analysed_to_preview_columns(analyse(analyzer, names, preview_rows_as_maps(rows->rows)));
    }
    out.rows = std::move(rows->rows);
    // The count of rows returned, capped at n, not the table's size.
    out.total_rows = out.rows.size();
    out.query_used = std::move(*statement);
    return out;
  }();
  PreviewDataResult result;
  if (data) {
    result.success = true;
    result.data = std::move(*data);
  } else {
    result.error_details = std::move(data).error();
  }
  return result;
}

}  // namespace dv::db
