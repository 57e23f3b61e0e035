// The three database commands against SQLite files made by the tests.
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/commands.h"
#include "model/json/writer.h"

namespace dv::db {
namespace {

namespace fs = std::filesystem;

// Fixture for the SQLite command tests. SetUp gives each test a fresh folder holding source.db,
// with small tables, a view, a table whose name holds a quote, a semicolon and a comment marker,
// and a table holding the smallest 64-bit integer.
class SqliteCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process id and test name, so parallel test processes and successive
    // tests do not share a file. The remove_all just after clears anything left by an earlier run
    // that stopped before TearDown.
    dir_ = fs::temp_directory_path() /
           ("dv-sqlite-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "source.db").string();
    // In this script, big gets 50 rows from the recursive CTE, and the UPDATE makes row 2's r
    // overflow to infinity and its n NULL. Inside the double-quoted identifier the doubled "" is
    // one literal quote, so the table is named x"; DROP TABLE t; --. wide holds 1 and
    // -9223372036854775808, whose abs does not fit in 64 bits.
    exec(
        "CREATE TABLE t (id INTEGER, name TEXT);"
        "INSERT INTO t VALUES (1, 'one');"
        "CREATE TABLE big (n INTEGER, r REAL, b BLOB, s TEXT);"
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 50) "
        "INSERT INTO big SELECT i, 1.5, x'00ff', 'v' || i FROM c;"
        "UPDATE big SET r = 9e999, n = NULL WHERE rowid = 2;"
        "CREATE VIEW a_view AS SELECT name FROM t;"
        "CREATE TABLE \"x\"\"; DROP TABLE t; --\" (zeta INTEGER, alpha TEXT);"
        "INSERT INTO \"x\"\"; DROP TABLE t; --\" VALUES (7, 'seven');"
        "CREATE TABLE wide (n INTEGER);"
        "INSERT INTO wide VALUES (1), (-9223372036854775808);");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Opens the fixture's file, which the first call creates, and runs the whole script in one
  // sqlite3_exec. Being an ASSERT inside a void helper, a failure ends only this helper and not
  // the caller.
  void exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // err stays null on success; the text is copied before sqlite3_free releases it, so the
    // assertion message can still use it.
    std::string why = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << why;
  }

  // Builds a config that names the file through database, leaving use_connection_string at its
  // default.
  DatabaseConfig config(std::string path) const {
    DatabaseConfig c;
    c.db_type = "sqlite";
    c.database = std::move(path);
    return c;
  }

  // rows left empty lets the command choose its own limit; query_used in the quoted-name test
  // shows it as LIMIT 100.
  PreviewDataResult preview(std::optional<std::string> table, std::optional<std::string> query,
                            std::optional<std::uint32_t> rows = std::nullopt) {
    return preview_database_data({config(path_), std::move(table), std::move(query), rows});
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(SqliteCommands, ConnectionTest) {
  auto ok = run_connection_test(config(path_));
  EXPECT_TRUE(ok.success);
  EXPECT_EQ(ok.message, "Connected successfully to SQLite database: " + path_);
  // On success the serialized result carries an explicit null error_details rather than leaving
  // the member out.
  EXPECT_EQ(json::to_text(ok).find("\"error_details\":null") != std::string::npos, true);

  // A path that does not exist fails and is not created.
  std::string missing = (dir_ / "missing.db").string();
  auto r = run_connection_test(config(missing));
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.message, "Connection failed");
  ASSERT_TRUE(r.error_details);
  // rfind with position 0 tests for a prefix. The text between " at " and SQLite's own message is
  // not fixed, so only the start and the tail are matched.
  EXPECT_EQ(r.error_details->rfind("Failed to open SQLite database '" + missing + "' at ", 0), 0u);
  EXPECT_NE(r.error_details->find("+00:00: unable to open database file"), std::string::npos);
  EXPECT_FALSE(fs::exists(missing));

  // With use_connection_string set and no connection_string given, the path in database is not
  // used in its place.
  auto c = config(path_);
  c.use_connection_string = true;
  EXPECT_EQ(run_connection_test(c).error_details,
            "Connection string (file path) is required for SQLite");
  // db_type is matched with exact case, so "SQLite" is refused.
  c.db_type = "SQLite";
  EXPECT_EQ(run_connection_test(c).error_details, "Unsupported database type");
}

TEST_F(SqliteCommands, ListsTablesAndViewsByName) {
  // database holds "unused", so the listing can only succeed by reading the path from
  // connection_string.
  auto c = config("unused");
  c.use_connection_string = true;
  c.connection_string = Secret(path_);
  auto r = load_database_tables(c);
  ASSERT_TRUE(r.success) << r.error_details.value_or("");
  // The expected listing is sorted by name with views and tables mixed, schema and row_count null,
  // and the quote in the odd table name JSON-escaped.
  EXPECT_EQ(json::to_text(r),
            "{\"success\":true,\"tables\":["
            "{\"name\":\"a_view\",\"schema\":null,\"table_type\":\"VIEW\",\"row_count\":null},"
            "{\"name\":\"big\",\"schema\":null,\"table_type\":\"TABLE\",\"row_count\":null},"
            "{\"name\":\"t\",\"schema\":null,\"table_type\":\"TABLE\",\"row_count\":null},"
            "{\"name\":\"wide\",\"schema\":null,\"table_type\":\"TABLE\",\"row_count\":null},"
            "{\"name\":\"x\\\"; DROP TABLE t; --\",\"schema\":null,\"table_type\":\"TABLE\","
            "\"row_count\":null}],\"error_details\":null}");
}

TEST_F(SqliteCommands, PreviewsATableNamedLikeAnAttackAsOneIdentifier) {
  auto r = preview("x\"; DROP TABLE t; --", std::nullopt);
  ASSERT_TRUE(r.success) << r.error_details.value_or("");
  // columns keep the table's order (zeta, alpha) while row members come out alphabetically; every
  // column is typed "string" and nullable here, even the INTEGER one.
  EXPECT_EQ(json::to_text(*r.data),
            "{\"columns\":[{\"name\":\"zeta\",\"type\":\"string\",\"nullable\":true},"
            "{\"name\":\"alpha\",\"type\":\"string\",\"nullable\":true}],"
            "\"rows\":[{\"alpha\":\"seven\",\"zeta\":7}],\"total_rows\":1,"
            "\"query_used\":\"SELECT * FROM \\\"x\\\"\\\"; DROP TABLE t; --\\\" LIMIT 100\"}");
  EXPECT_TRUE(preview("t", std::nullopt).success);  // t still exists
}

TEST_F(SqliteCommands, CustomQueryCannotEscapeItsWrapperOrWrite) {
  // The text closes the wrapper's parenthesis and comments out its tail. query_used shows it
  // placed verbatim inside the wrapper, yet only 3 rows come back.
  auto r = preview(std::nullopt, "SELECT * FROM big) AS s --", 3);
  ASSERT_TRUE(r.success) << r.error_details.value_or("");
  EXPECT_EQ(r.data->query_used, "SELECT * FROM (SELECT * FROM big) AS s --) LIMIT 3");
  ASSERT_EQ(r.data->total_rows, 3u);
  // REAL infinity previews as 0, a BLOB and a NULL as null.
  EXPECT_EQ(json::to_string(r.data->rows[1]), "{\"b\":null,\"n\":null,\"r\":0.0,\"s\":\"v2\"}");

  // These statements prepare but fail. One has a placeholder with no bound value. The other
  // overflows in abs while rows are read, so the error comes from reading rather than preparing.
  struct Case {
    const char* query;
    const char* error;
  } refused[] = {
      {"SELECT * FROM t WHERE id = ?",
       "Failed to execute query: Wrong number of parameters passed to query. Got 0, needed 1"},
      {"SELECT abs(n) FROM wide", "Error reading row: integer overflow"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.query);
    auto f = preview(std::nullopt, c.query);
    EXPECT_FALSE(f.success);
    // A refused query leaves data empty, not an empty table.
    EXPECT_FALSE(f.data);
    EXPECT_EQ(f.error_details, c.error);
  }
  // Writing is refused by the read-only open, whatever the statement.
  auto w = preview(std::nullopt, "SELECT 1) AS s; DELETE FROM t --");
  // The second statement after ';' is refused by the single-statement check before anything runs.
  EXPECT_EQ(w.error_details, "Custom query must be a single statement (no ';').");
  auto m = preview("no_such_table", std::nullopt);
  // A missing table fails at prepare time, and SQLite's message is passed through after the
  // command's prefix.
  EXPECT_EQ(m.error_details, "Failed to prepare query: no such table: no_such_table");
  // After every refused query, t still reads, so none of them deleted from it.
  EXPECT_TRUE(preview("t", std::nullopt).success);
}

// With rows set to 0 no row is read, yet the columns are still reported and query_used ends in
// LIMIT 0.
TEST_F(SqliteCommands, ZeroRowsStillNamesColumns) {
  auto r = preview("t", std::nullopt, 0);
  ASSERT_TRUE(r.success);
  EXPECT_EQ(json::to_text(*r.data),
            "{\"columns\":[{\"name\":\"id\",\"type\":\"string\",\"nullable\":true},"
            "{\"name\":\"name\",\"type\":\"string\",\"nullable\":true}],\"rows\":[],"
            "\"total_rows\":0,\"query_used\":\"SELECT * FROM \\\"t\\\" LIMIT 0\"}");
}

}  // namespace
}  // namespace dv::db
