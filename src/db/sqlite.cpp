/*
 * Opens SQLite files read-only and serves them as a Connection for connection tests, table listing
 * and row previews. open_sqlite_connection resolves the path from the config, opens the handle and
 * passes it to SqliteConnection. That class prepares each statement through prepare and turns
 * cells into JSON with sqlite_cell. Statement and database handles are owned by Handle wrappers,
 * so every return path releases them. Errors pass through clean_error, and row failures are also
 * written to the console.
 */
#include "db/sqlite.h"

#include <cmath>

#include "db/connection.h"
#include "db/console.h"
#include "db/failure_text.h"
#include "db/text_utf8.h"
#include "model/timestamp.h"

namespace dv::db {
namespace {

std::string db_error(sqlite3* db) { return clean_error(sqlite3_errmsg(db)); }

Result<SqliteStmt> prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  // Wrapped before rc is checked, so a statement that was created is also finalized on the failure
  // return.
  SqliteStmt stmt{raw};
  if (rc != SQLITE_OK) return fail(db_error(db));
  // SQLite reports success with no statement for text that is empty or holds only comments.
  if (!stmt) return fail("the statement is empty");
  return stmt;
}

std::string column_text(sqlite3_stmt* stmt, int k) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, k));
  if (p == nullptr) return {};
  // Uses the byte count rather than the terminator, so embedded NUL bytes are kept; invalid UTF-8
  // is handled by lossy_utf8.
  return lossy_utf8(std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, k))));
}

json::Value sqlite_cell(sqlite3_stmt* stmt, int k) {
  switch (sqlite3_column_type(stmt, k)) {
    case SQLITE_TEXT:
      return json::Value(column_text(stmt, k));
    case SQLITE_INTEGER:
      return static_cast<long long>(sqlite3_column_int64(stmt, k));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(stmt, k);
      // Infinities and NaN have no JSON number form, so they are written as 0.0.
      return std::isfinite(d) ? json::Value(d) : json::Value(0.0);
    }
    default:  // NULL and BLOB
      return nullptr;
  }
}

class SqliteConnection final : public Connection {
 public:
  SqliteConnection(SqliteDb db, std::string path) : db_(std::move(db)), path_(std::move(path)) {}

  Result<std::string> test_query() override {
    auto stmt = prepare(db_.get(), "SELECT 1");
    // A prepare failure counts as a failed step, and the message then takes the prepare error
    // rather than the handle's.
    int rc = stmt ? sqlite3_step(stmt->get()) : SQLITE_ERROR;
    if (rc != SQLITE_ROW) {
      return fail("Query failed for SQLite file '" + path_ + "' at " + rfc3339_now() + ": " +
                  (stmt ? db_error(db_.get()) : stmt.error()));
    }
    return "Connected successfully to SQLite database: " + path_;
  }

  Result<std::vector<TableInfo>> list_tables(const DatabaseConfig&) override {
    auto stmt = prepare(db_.get(),
                        "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') "
                        "ORDER BY name");
    if (!stmt) return fail_step("Failed to prepare query", stmt.error());
    std::vector<TableInfo> out;
    while (true) {
      int rc = sqlite3_step(stmt->get());
      if (rc == SQLITE_DONE) break;
      // A row that cannot be read fails the listing: a short list shown as
      // the whole catalogue would hide tables.
      if (rc != SQLITE_ROW) return row_failure(db_error(db_.get()));
      if (sqlite3_column_type(stmt->get(), 0) != SQLITE_TEXT ||
          sqlite3_column_type(stmt->get(), 1) != SQLITE_TEXT) {
        return row_failure("a catalogue value is not text");
      }
      std::string type = column_text(stmt->get(), 1);
      // Upper-cases the catalogue type, so "table" and "view" become "TABLE" and "VIEW".
      for (char& c : type) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      out.push_back({column_text(stmt->get(), 0), std::nullopt, type, std::nullopt});
    }
    return out;
  }

  Result<PreviewRows> preview(const std::string& statement, std::uint32_t max_rows) override {
    auto stmt = prepare(db_.get(), statement);
    if (!stmt) return fail_step("Failed to prepare query", stmt.error());
    sqlite3_stmt* s = stmt->get();
    // The file is open read-only already; this refuses early and plainly.
    if (!sqlite3_stmt_readonly(s)) {
      return fail("Failed to prepare query: a preview cannot run a statement that changes data");
    }
    // A statement with placeholders is refused because no values are ever bound; two ?
    // placeholders give "needed 2".
    if (int needed = sqlite3_bind_parameter_count(s); needed > 0) {
      return fail("Failed to execute query: Wrong number of parameters passed to query. Got 0, "
                  "needed " +
                  std::to_string(needed));
    }
    int ncols = sqlite3_column_count(s);
    PreviewRows out;
    // Rows are reported untyped, and every column as "string".
    out.typed = false;
    auto names = sqlite_column_names(s, 0, ncols);
    for (const auto& n : names) out.columns.push_back({n, "string", true});
    // The row cap holds even when the query comments out the LIMIT.
    while (out.rows.size() < max_rows) {
      int rc = sqlite3_step(s);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return row_failure(db_error(db_.get()));
      json::Object row;
      // A later column with the same name overwrites an earlier one in the row object.
      for (int k = 0; k < ncols; ++k) row.insert_or_assign(names[k], sqlite_cell(s, k));
      out.rows.emplace_back(std::move(row));
    }
    return out;
  }

 private:
  static Error row_failure(const std::string& why) {
    console_error("Error reading row: " + why);
    return fail_step("Error reading row", why);
  }

  SqliteDb db_;
  std::string path_;
};

}  // namespace

Result<std::string> sqlite_database_path(const DatabaseConfig& config) {
  if (!config.use_connection_string) return config.database;
  if (!config.connection_string) return fail("Connection string (file path) is required for SQLite");
  return config.connection_string->reveal();
}

Result<SqliteDb> open_sqlite_database(const std::string& path) {
  auto failure = [&](std::string_view why) {
    return fail("Failed to open SQLite database '" + path + "' at " + rfc3339_now() + ": " +
                std::string(why));
  };
  // c_str would end the path at the NUL and open a different file, so such a path is refused.
  if (path.find('\0') != std::string::npos) return failure("the path contains a NUL character");
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // Wrapped before rc is checked, so a handle returned along with a failure is still closed.
  // db_error reads the message from it, and sqlite3_errstr is used only when no handle was made.
  SqliteDb db{raw};
  if (rc != SQLITE_OK) return failure(db ? db_error(db.get()) : sqlite3_errstr(rc));
  return db;
}

std::vector<std::string> sqlite_column_names(sqlite3_stmt* stmt, int first, int end) {
  std::vector<std::string> out;
  int count = sqlite3_column_count(stmt);
  for (int k = first; k < end; ++k) {
    // Indexes outside 0..count-1 read as missing, so a range wider than the statement yields
    // "unknown" entries instead of a bad read.
    const char* name = k >= 0 && k < count ? sqlite3_column_name(stmt, k) : nullptr;
    if (name == nullptr || !is_valid_utf8(name)) {
      out.emplace_back("unknown");
    } else {
      out.emplace_back(name);
    }
  }
  return out;
}

Result<std::unique_ptr<Connection>> open_sqlite_connection(const DatabaseConfig& config) {
  auto path = sqlite_database_path(config);
  if (!path) return path.take_error();
  auto db = open_sqlite_database(*path);
  if (!db) return db.take_error();
  return std::unique_ptr<Connection>(std::make_unique<SqliteConnection>(std::move(*db), *path));
}

}  // namespace dv::db
