// The engine paths of the database exports: each opens its source, builds
// the source query, counts its rows where the engine has a count (not
// SQLite), streams the rows into a RowBatcher and releases its connection
// before it returns. They never flush the output. Failures are the engine
// path's own texts (see each file), which the export reports as "Database
// streaming failed: {e}". Used by one export task at a time.
//
// Sources are only read: SQLite files are opened read-only and a statement
// that would write is refused; PostgreSQL and MySQL queries run inside a
// read-only transaction, SQL Server custom queries inside one that is
// rolled back.
#pragma once

#include "core/result.h"
#include "db_export/row_batch.h"
#include "model/export.h"

namespace dv::db_export {

Status sqlite_rows(const DatabaseStreamingExportConfig& request, StreamContext& context);
Status postgres_rows(const DatabaseStreamingExportConfig& request, StreamContext& context);
Status mysql_rows(const DatabaseStreamingExportConfig& request, StreamContext& context);
Status sqlserver_rows(const DatabaseStreamingExportConfig& request, StreamContext& context);

// The cause in a connection failure text of the database connections
// ("Connection failed to {target} at {time}: {cause}"); other texts whole.
std::string connection_failure_cause(const DatabaseConfig& config, const std::string& text);

}  // namespace dv::db_export
