// SQLite files through the SQLite 3 C API.
//
// Sources are opened read-only ("file:" URIs allowed, no connection mutex:
// one task uses the handle), so a missing file fails ("unable to open")
// instead of being created, and no statement can change the file.
// One handle per operation; not thread-safe.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/handle.h"
#include "core/result.h"
#include "db/records.h"

namespace dv::db {

using SqliteDb = Handle<sqlite3, &sqlite3_close_v2>;
using SqliteStmt = Handle<sqlite3_stmt, &sqlite3_finalize>;

// `connection_string` when `use_connection_string` is true (absent: "Connection
// string (file path) is required for SQLite"), else `database`.
Result<std::string> sqlite_database_path(const DatabaseConfig& config);

// Fails with "Failed to open SQLite database '{path}' at {timestamp}: {error}".
Result<SqliteDb> open_sqlite_database(const std::string& path);

// Result column names for indexes first..end-1; "unknown" for an index
// outside the statement's columns, a missing name or one not valid UTF-8.
std::vector<std::string> sqlite_column_names(sqlite3_stmt* stmt, int first, int end);

}  // namespace dv::db
