// streaming_database_export through the headless host: the reply form, an
// unknown export format, and output writes that fail part way.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "db_export_test_support.h"
#include "model/json/writer.h"

namespace dv::test {
namespace {

namespace fs = std::filesystem;

// A SQLite file with `rows` rows of about 200 bytes each.
std::string wide_table(const TempDir& dir, int rows) {
  // The recursive CTE counts 1 to rows, and each row gets n and a run of repeated x as notes.
  std::string path = dir.file("wide.db");
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string sql =
      "CREATE TABLE t (n INTEGER, notes TEXT);"
      "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < " +
      std::to_string(rows) + ") INSERT INTO t SELECT n, printf('%.190c', 'x') FROM s;";
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  return path;
}

// Wraps the request as a host command line with id 1, the id that reply looks up.
std::string request_line(const json::Value& request) {
  return export_request(1, "streaming_database_export", request);
}

TEST(DbExportHost, ReplyAndUnknownFormat) {
  TempDir dir;
  std::string db = wide_table(dir, 3);
  std::string out = dir.file("out.ndjson");
  // With no export_format the export writes NDJSON, and the reply lists every result member, null
  // ones included.
  auto ok = run_host(
      {request_line(export_request(sqlite_source(db), out, {rule("n")}, R"({"table_name":"t"})"))});
  EXPECT_EQ(json::to_string(reply(ok, 1)),
            R"({"id":1,"ok":{"encryption_key_info":null,"error":null,"message":"Successfully )"
            R"(exported 3 rows in NDJSON format","output_file_path":")" +
                out + R"(","success":true,"total_rows_processed":3}})");
  EXPECT_EQ(ok.events.size(), 2u);

  // Removed so that the check below sees only what the refused run left.
  fs::remove(out);
  auto refused = run_host({request_line(export_request(
      sqlite_source(db), out, {rule("n")}, R"({"table_name":"t","export_format":"NDJSON"})"))});
  const json::Value& r = reply(refused, 1);
  ASSERT_TRUE(r.find("ok"));
  // Format names match as written: "NDJSON" is refused while "ndjson" is accepted elsewhere, and
  // the refusal comes as an ok reply with no events and no file.
  EXPECT_EQ(r.find("ok")->find("message")->as_string(), "Unsupported export format: NDJSON");
  EXPECT_TRUE(refused.events.empty());
  EXPECT_FALSE(fs::exists(out));
}

TEST(DbExportHost, FailedWritesRemoveTheOutput) {
  TempDir dir;
  // 45000 rows of about 200 bytes, enough to pass the 1 MiB limit in both formats.
  std::string db = wide_table(dir, 45000);
  struct Case {
    const char* name;
    std::string extra;
    std::uint64_t limit;
    std::string message;
    std::uint64_t rows;
  } cases[] = {
      // The 4 MiB buffer first reaches the file inside the first NDJSON batch,
      // and inside the second of the shorter CSV records.
      {"full batch", R"({"table_name":"t"})", 1 << 20,
       "Database streaming failed: Failed to write batch: File too large (os error 27)", 0},
      {"csv record", R"({"table_name":"t","export_format":"csv"})", 1 << 20,
       "Database streaming failed: Failed to write record: File too large (os error 27)", 20000},
      {"final flush", R"({"query":"SELECT n FROM t WHERE n <= 300"})", 1000,
       "Failed to flush output file: File too large (os error 27)", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One path for all cases: each failed run must have removed it.
    std::string out = dir.file("out");
    HostOptions options;
    // Files the host writes are capped at this many bytes, so a write past it fails with os error
    // 27.
    options.file_size_limit = c.limit;
    auto run = run_host(
        {request_line(export_request(sqlite_source(db), out, {rule("n"), rule("notes")}, c.extra))},
        options);
    const json::Value* result = reply(run, 1).find("ok");
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->find("success")->as_bool());
    EXPECT_EQ(result->find("message")->as_string(), c.message);
    // Counts rows processed at the failure: none in the first NDJSON batch, 20000 for CSV, all 300
    // when only the final flush passes 1000 bytes.
    EXPECT_EQ(result->find("total_rows_processed")->as_u64(), c.rows);
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace dv::test
