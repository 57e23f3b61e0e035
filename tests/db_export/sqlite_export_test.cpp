// Database exports from SQLite files: value texts, batches and progress,
// column matching, read-only sources and failures that leave no file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "db_export_test_support.h"

namespace dv::test {
namespace {

namespace fs = std::filesystem;

// Each test has its own temporary directory holding the database file source.db and the output
// path out.
class SqliteExport : public ::testing::Test {
 protected:
  // Only the path is set here; sql() creates the file when it first opens it.
  void SetUp() override { db_ = dir_.file("source.db"); }

  // Opens the file, runs all the statements and closes it again, so the export later finds the
  // data on disk. The error text is copied before sqlite3_free, and the handle is closed before
  // the assertion can return.
  void sql(const std::string& statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error);
    std::string why = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << why;
  }

  // A table `t` of `rows` rows (n = 1, 2, ...).
  void numbers(int rows) {
    // The recursive CTE always yields n = 1 first, so the WHERE rows > 0 guard is what leaves the
    // table empty for 0 rows. Each label is "row n".
    sql("CREATE TABLE t (n INTEGER, label TEXT);"
        "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < " +
        std::to_string(rows) + ") INSERT INTO t SELECT n, 'row ' || n FROM s WHERE " +
        std::to_string(rows) + " > 0;");
  }

  TempDir dir_;
  std::string db_;
  // out_ uses dir_ in its initialiser, so dir_ must stay declared before it.
  std::string out_ = dir_.file("out");
};

TEST_F(SqliteExport, EveryStorageClassAsText) {
  // a needs CSV quoting, f is NULL, e is a blob, and g is text cast from bytes.
  sql("CREATE TABLE t (a TEXT, b INTEGER, c REAL, d REAL, e BLOB, f TEXT, g TEXT);"
      "INSERT INTO t VALUES ('x, \"y\"', 42, 2.5, 3.0, X'0102', NULL, CAST(X'FF61' AS TEXT));");
  std::vector<json::Value> rules = {rule("a"),
                                    rule("b", R"({"column_type":"integer"})"),
                                    rule("c", R"({"column_type":"decimal"})"),
                                    rule("d", R"({"column_type":"decimal"})"),
                                    rule("e"),
                                    rule("f"),
                                    rule("g")};
  // The blob and the byte-cast text both come out empty, like the NULL: empty fields in CSV and
  // absent keys in NDJSON. Under the decimal type, the REAL 3.0 is written as 3 in CSV but as 3.0
  // in NDJSON.
  struct Case {
    const char* format;
    std::string expected;
  } cases[] = {
      {"csv", "a,b,c,d,e,f,g\n\"x, \"\"y\"\"\",42,2.5,3,,,\n"},
      {"ndjson", "{\"a\":\"x, \\\"y\\\"\",\"b\":42,\"c\":2.5,\"d\":3.0}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    auto run = run_export(
        export_request(sqlite_source(db_), out_, rules,
                       std::string(R"({"table_name":"t","export_format":")") + c.format + "\"}"));
    ASSERT_TRUE(run.result.success) << run.result.message;
    EXPECT_EQ(read_file(out_), c.expected);
  }
}

// SQLite runs give no starting event. Each batch event names the rows so far as the total, with 0
// percent, and zero rows give only the first and last events.
TEST_F(SqliteExport, BatchesOfTwentyThousandAndTheirEvents) {
  const std::string connecting = progress(0, 0, "Connecting to database...", 0.0);
  struct Case {
    int rows;
    const char* format;
    std::vector<std::string> events;
  } cases[] = {
      {0, "ndjson", {connecting, progress(0, 0, "Export completed", 100.0)}},
      {20000,
       "csv",
       {connecting, progress(20000, 20000, "Processing row 20000", 0.0),
        progress(20000, 20000, "Export completed", 100.0)}},
      {45000,
       "ndjson",
       {connecting, progress(20000, 20000, "Processing row 20000", 0.0),
        progress(40000, 40000, "Processing row 40000", 0.0),
        progress(45000, 45000, "Export completed", 100.0)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows to " + c.format);
    // A new database file for each case, because numbers creates table t again.
    fs::remove(db_);
    numbers(c.rows);
    auto run = run_export(
        export_request(sqlite_source(db_), out_, {rule("n"), rule("label")},
                       std::string(R"({"table_name":"t","export_format":")") + c.format + "\"}"));
    ASSERT_TRUE(run.result.success) << run.result.message;
    EXPECT_EQ(run.result.total_rows_processed, static_cast<std::uint64_t>(c.rows));
    EXPECT_EQ(run.events, c.events);
    auto lines = file_lines(out_);
    bool csv = std::string(c.format) == "csv";
    // A CSV file has one header line above the rows.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.rows) + (csv ? 1 : 0));
    if (c.rows > 0) {
      // The last line is the last row. Without a column type, n is a string in NDJSON, and keys
      // are sorted, so label comes before n.
      EXPECT_EQ(lines.back(), csv ? std::to_string(c.rows) + ",row " + std::to_string(c.rows)
                                  : "{\"label\":\"row " + std::to_string(c.rows) + "\",\"n\":\"" +
                                        std::to_string(c.rows) + "\"}");
    }
  }
}

TEST_F(SqliteExport, ColumnsFoundByExactNameFirstForNdjsonLastForCsv) {
  sql("CREATE TABLE t (x INTEGER);INSERT INTO t VALUES (1);");
  // "B" differs from the rule "b" only in case, and "gone" is not there at all.
  std::vector<json::Value> rules = {rule("a"), rule("b"),
                                    rule("gone", R"({"should_anonymize":true})")};
  // The query gives two columns named a and one named B.
  std::string query = R"("query":"SELECT 1 AS a, 2 AS a, 3 AS B FROM t")";
  // NDJSON keeps the first a and CSV keeps the last. CSV writes a column for each rule, with gone
  // as its _hash and _anonymized pair, and leaves b and that pair empty. NDJSON leaves them out.
  struct Case {
    const char* format;
    std::string expected;
  } cases[] = {
      {"ndjson", "{\"a\":\"1\"}\n"},
      {"csv", "a,b,gone_hash,gone_anonymized\n2,,,\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    auto run = run_export(export_request(sqlite_source(db_), out_, rules,
                                         "{" + query + R"(,"export_format":")" + c.format + "\"}"));
    ASSERT_TRUE(run.result.success) << run.result.message;
    EXPECT_EQ(read_file(out_), c.expected);
  }
}

TEST_F(SqliteExport, FailuresLeaveNoOutputFile) {
  numbers(45000);
  const std::string missing = dir_.file("missing.db");
  // The error field is the message without "Database streaming failed: ". The writing query is
  // refused when prepared, the missing file must not be created by the attempt, and the row 40001
  // cases fail on the third batch after 40000 rows. The two formats word that read failure
  // differently.
  struct Case {
    const char* name;
    std::string extra;  // request members
    std::string message;
    std::uint64_t rows;
  } cases[] = {
      {"writing query", R"({"query":"INSERT INTO t VALUES (0, 'x') RETURNING n"})",
       "Database streaming failed: Failed to prepare query: an export cannot run a statement "
       "that changes data",
       0},
      {"missing file",
       R"({"table_name":"t","database_config":{"db_type":"sqlite","host":"","port":0,"database":")" +
           missing + R"(","username":"","password":"","use_connection_string":false}})",
       "Database streaming failed: Failed to open SQLite database: unable to open database file",
       0},
      {"no source", "{}", "Database streaming failed: Either table_name or query must be provided",
       0},
      {"two statements", R"({"query":" SELECT 1; SELECT 2 ;; "})",
       "Database streaming failed: Custom query must be a single statement (no ';').", 0},
      {"parameter", R"({"query":"SELECT ?"})",
       "Database streaming failed: Query failed: Wrong number of parameters passed to query. Got "
       "0, needed 1",
       0},
      {"engine",
       R"({"table_name":"t","database_config":{"db_type":"oracle","host":"","port":0,"database":"x","username":"","password":"","use_connection_string":false}})",
       "Database streaming failed: Unsupported database type", 0},
      // The third batch fails to read: the first two were written, then removed.
      {"row 40001",
       R"({"query":"SELECT CASE WHEN n = 40001 THEN json('x') ELSE n END AS n FROM t"})",
       "Database streaming failed: Failed to read row: malformed JSON", 40000},
      {"csv row 40001",
       R"({"export_format":"csv","query":"SELECT CASE WHEN n = 40001 THEN json('x') ELSE n END AS n FROM t"})",
       "Database streaming failed: Error processing row: malformed JSON", 40000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A file already exists at out_ before each run; a failing export must remove it yet still
    // report out_ as its output path.
    write_file(out_, "an earlier export");
    auto run = run_export(export_request(sqlite_source(db_), out_, {rule("n")}, c.extra));
    EXPECT_FALSE(run.result.success);
    EXPECT_EQ(run.result.message, c.message);
    EXPECT_EQ("Database streaming failed: " + run.result.error.value_or(""), c.message);
    EXPECT_EQ(run.result.total_rows_processed, c.rows);
    EXPECT_EQ(run.result.output_file_path, out_);
    EXPECT_FALSE(fs::exists(out_));
  }
  // Opening failed without creating the missing file.
  EXPECT_FALSE(fs::exists(missing));
  // The refused statement changed nothing.
  auto run = run_export(export_request(sqlite_source(db_), out_, {rule("n")},
                                       R"({"query":"SELECT count(*) AS n FROM t"})"));
  EXPECT_EQ(read_file(out_), "{\"n\":\"45000\"}\n");
}

// Only the exact lowercase formats are accepted. Anything else is refused before anything runs: no
// events, no rows, and, unlike the failures above, the earlier file stays as it was.
TEST_F(SqliteExport, UnknownExportFormatTouchesNothing) {
  numbers(3);
  for (const char* format : {"CSV", "", "parquet"}) {
    SCOPED_TRACE(format);
    write_file(out_, "an earlier export");
    auto run = run_export(
        export_request(sqlite_source(db_), out_, {rule("n")},
                       std::string(R"({"table_name":"t","export_format":")") + format + "\"}"));
    EXPECT_FALSE(run.result.success);
    EXPECT_EQ(run.result.message, std::string("Unsupported export format: ") + format);
    EXPECT_EQ(run.result.error, run.result.message);
    EXPECT_EQ(run.result.total_rows_processed, 0u);
    EXPECT_FALSE(run.result.encryption_key_info);
    EXPECT_TRUE(run.events.empty());
    EXPECT_EQ(read_file(out_), "an earlier export");
  }
  // With no file present, a refused format still creates none.
  fs::remove(out_);
  auto run = run_export(export_request(sqlite_source(db_), out_, {rule("n")},
                                       R"({"table_name":"t","export_format":"CSV"})"));
  EXPECT_FALSE(fs::exists(out_));
}

}  // namespace
}  // namespace dv::test
