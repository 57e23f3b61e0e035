// The database commands: connection test, table listing and data preview
// for PostgreSQL, MySQL, SQLite and SQL Server (further engines plug in
// through open_connection; the SQL Server preview is sqlserver.h's).
//
// Each takes its decoded request, opens one connection of its own, closes
// it before it returns, and reports every failure inside its result
// (`success` false, `error_details`); none of them throws or fails
// otherwise. Each prints one console line naming the target (never the
// password). Calls share nothing and may run at the same time; each blocks
// its calling thread while it works.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/preview_typing.h"
#include "db/records.h"

namespace dv::db {

// test_database_connection: connects, runs the engine's trivial query and
// times the whole test (closing included) in whole milliseconds.
ConnectionTestResult run_connection_test(const DatabaseConfig& config);
inline ConnectionTestResult test_database_connection(const DatabaseConfig& config) {
  return run_connection_test(config);
}

// load_database_tables: tables and views of the schema ("public" when
// absent) for PostgreSQL ("dbo" for SQL Server), of `database` for MySQL,
// of the file for SQLite.
TablesResult load_database_tables(const DatabaseConfig& config);

// The arguments of preview_database_data.
struct PreviewRequest {
  DatabaseConfig config;
  std::optional<std::string> table_name;      // `tableName`
  std::optional<std::string> query;           // `query`, wins over the table name
  std::optional<std::uint32_t> preview_rows;  // `previewRows`, 100 when absent
};

inline constexpr std::uint32_t default_preview_rows = 100;

// The statement a preview runs: the trimmed custom query wrapped as a
// subquery, or the quoted table name, with "LIMIT {n}".
Result<std::string> preview_statement(const PreviewRequest& request);

// preview_database_data: at most n rows of the table or query, never
// changing data. `analyzer` is the file inspection's column analysis (the
// SQLite column types and the refinement of "string" columns come from it).
PreviewDataResult preview_database_data(const PreviewRequest& request,
                                        const ColumnAnalyzer& analyzer = {});

}  // namespace dv::db
