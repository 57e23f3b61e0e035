// Database exports from the private MariaDB server: 45,000 rows in both
// formats with their events, values as the server's text found by exact
// names, connections by fields or URL, TLS on request, and failures that
// leave no file.
#include <gtest/gtest.h>
#include <mysql.h>

#include <filesystem>

#include "../db/server_env.h"
#include "db_export_test_support.h"

namespace dv::test {
namespace {

namespace fs = std::filesystem;
using db::testing::env;

// Each test gets a database with a unique suffix, created in SetUp and dropped in TearDown; admin
// runs setup SQL on its own connection, while exports connect through source() or url().
class MysqlExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // database_ is set only after this check, and TearDown drops nothing while it is empty.
    DV_REQUIRE_ENV("DV_MYSQL_HOST", "DV_MYSQL_PORT", "DV_MYSQL_USER", "DV_MYSQL_PASSWORD",
                   "DV_MYSQL_DATABASE", "DV_TEST_CA_FILE");
    database_ = "dv_x" + db::testing::unique_suffix();
    admin("DROP DATABASE IF EXISTS " + database_);
    admin("CREATE DATABASE " + database_ + " CHARACTER SET utf8mb4");
  }
  void TearDown() override {
    if (!database_.empty()) admin("DROP DATABASE IF EXISTS " + database_);
  }

  void admin(const std::string& sql) {
    // A fresh connection per call, with multi-statement text allowed.
    MYSQL* m = mysql_init(nullptr);
    std::string host = *env("DV_MYSQL_HOST"), user = *env("DV_MYSQL_USER"),
                pw = *env("DV_MYSQL_PASSWORD");
    ASSERT_NE(mysql_real_connect(m, host.c_str(), user.c_str(), pw.c_str(), nullptr,
                                 static_cast<unsigned>(std::stoi(*env("DV_MYSQL_PORT"))), nullptr,
                                 CLIENT_MULTI_STATEMENTS),
              nullptr)
        << mysql_error(m);
    mysql_set_character_set(m, "utf8mb4");
    int rc = mysql_query(m, sql.c_str());
    // Read before the results are drained, since later calls replace the error text.
    std::string why = mysql_error(m);
    // Read every result of a multi-statement text.
    while (rc == 0) {
      if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
      // mysql_next_result returns 0 while another result follows; any other value ends the loop.
      if (mysql_next_result(m) != 0) break;
    }
    mysql_close(m);
    // Checked only after closing; the ASSERT returns from admin, not from the test.
    ASSERT_EQ(rc, 0) << sql << ": " << why;
  }

  // Connection fields from the environment; members of extra replace or add to them, as the TLS
  // and password cases do.
  json::Value source(std::string_view extra = "{}") const {
    json::Object o{{"db_type", json::Value("mysql")},
                   {"host", json::Value(*env("DV_MYSQL_HOST"))},
                   {"port", json::Value(std::stoull(*env("DV_MYSQL_PORT")))},
                   {"database", json::Value(database_)},
                   {"username", json::Value(*env("DV_MYSQL_USER"))},
                   {"password", json::Value(*env("DV_MYSQL_PASSWORD"))},
                   {"use_connection_string", json::Value(false)}};
    auto members = json::parse(extra);
    for (auto& [k, v] : members->as_object()) o.insert_or_assign(k, v);
    return json::Value(std::move(o));
  }

  std::string url(const std::string& password) const {
    return "mysql://" + *env("DV_MYSQL_USER") + ":" + password + "@" + *env("DV_MYSQL_HOST") + ":" +
           *env("DV_MYSQL_PORT") + "/" + database_;
  }

  std::string database_;
  TempDir dir_;
};

TEST_F(MysqlExport, FortyFiveThousandRowsInBothFormats) {
  admin("CREATE TABLE " + database_ + ".t (id INT, label VARCHAR(20), born DATE)");
  // seq_1_to_45000 is a MariaDB sequence table; every tenth row gets a NULL born.
  admin("INSERT INTO " + database_ +
        ".t SELECT seq, CONCAT('row ', seq), IF(seq % 10 = 0, NULL, "
        "DATE_ADD('1950-01-01', INTERVAL seq DAY)) FROM " +
        database_ + ".seq_1_to_45000");
  std::vector<json::Value> rules = {rule("id", R"({"column_type":"integer"})"), rule("label"),
                                    rule("born", R"({"column_type":"date"})")};
  struct Case {
    const char* format;
    const char* of_total;
    std::string first_line;
    std::string tenth_line;
  } cases[] = {
      {"ndjson", "", R"({"born":"1950-01-02T00:00:00Z","id":1,"label":"row 1"})",
       R"({"id":10,"label":"row 10"})"},
      {"csv", " of 45000", "id,label,born", "9,row 9,1950-01-10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::string out = dir_.file(std::string("out.") + c.format);
    auto run = run_export(
        export_request(source(), out, rules,
                       std::string(R"({"table_name":"t","export_format":")") + c.format + "\"}"));
    ASSERT_TRUE(run.result.success) << run.result.message;
    EXPECT_EQ(run.result.total_rows_processed, 45000u);
    std::string of = c.of_total;
    // Progress comes at connect, at start with the total, every 20000 rows and at the end; only
    // CSV appends " of 45000".
    EXPECT_EQ(run.events,
              (std::vector<std::string>{
                  progress(0, 0, "Connecting to database...", 0.0),
                  progress(0, 45000, "Starting row stream...", 0.0),
                  progress(20000, 45000, "Processing row 20000" + of, 20000.0 / 45000 * 100),
                  progress(40000, 45000, "Processing row 40000" + of, 40000.0 / 45000 * 100),
                  progress(45000, 45000, "Export completed", 100.0)}));
    auto lines = file_lines(out);
    // CSV is told apart by its non-empty suffix and adds a header line.
    bool csv = of.size() > 0;
    ASSERT_EQ(lines.size(), 45000u + (csv ? 1 : 0));
    EXPECT_EQ(lines[0], c.first_line);
    // lines[9] is row 10 in NDJSON, whose NULL born is left out, but row 9 in CSV, after its
    // header.
    EXPECT_EQ(lines[9], c.tenth_line);
  }
}

TEST_F(MysqlExport, ServerTextAndExactNames) {
  admin("CREATE TABLE " + database_ +
        ".v (i INT, d DECIMAL(5,2), day DATE, at DATETIME, f DOUBLE, nothing TEXT, "
        "raw VARBINARY(4), A INT)");
  // Every value comes back as the server's text, so i and f are strings in NDJSON.
  admin("INSERT INTO " + database_ +
        ".v VALUES (42, 1.5, '2024-03-05', '2024-01-02 03:04:05', 0.1, NULL, X'FF61', 7)");
  // "a" differs from the column "A" only in case: no match.
  std::vector<json::Value> rules = {rule("i"), rule("d"),       rule("day"), rule("at"),
                                    rule("f"), rule("nothing"), rule("raw"), rule("a")};
  struct Case {
    const char* format;
    std::string expected;
  } cases[] = {
      {"ndjson", R"({"at":"2024-01-02 03:04:05","d":"1.50","day":"2024-03-05","f":"0.1",)"
                 R"("i":"42","raw":"\uFFFDa"})"},
      {"csv",
       "i,d,day,at,f,nothing,raw,a\n42,1.50,2024-03-05,2024-01-02 03:04:05,0.1,,\xEF\xBF\xBD"
       "a,\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::string out = dir_.file("out");
    auto run = run_export(
        export_request(source(), out, rules,
                       std::string(R"({"table_name":"v","export_format":")") + c.format + "\"}"));
    ASSERT_TRUE(run.result.success) << run.result.message;
    std::string got = read_file(out);
    // NDJSON compares as objects, so member order is free, with nothing and the unmatched a left
    // out; CSV compares byte for byte, columns in rule order, those two as empty fields and the
    // byte FF as the replacement character.
    if (std::string(c.format) == "ndjson") {
      EXPECT_EQ(json::parse(got)->as_object(), json::parse(c.expected)->as_object());
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST_F(MysqlExport, ConnectionsByFieldsOrUrl) {
  // Puts the test CA in place as root certificates for this test.
  db::testing::ScopedCertFile roots(*env("DV_TEST_CA_FILE"));
  // One row telling whether this session has a non-empty Ssl_cipher, written as the text 0 or 1.
  std::string cipher_query =
      R"({"query":"SELECT VARIABLE_VALUE <> '' AS tls FROM information_schema.SESSION_STATUS WHERE VARIABLE_NAME = 'Ssl_cipher'"})";
  struct Case {
    const char* name;
    std::string source_extra;
    std::string expected;
  } cases[] = {
      {"fields", "{}", "{\"tls\":\"0\"}\n"},
      {"url",
       R"({"use_connection_string":true,"connection_string":")" + url(*env("DV_MYSQL_PASSWORD")) +
           R"(","host":"nowhere.invalid"})",
       "{\"tls\":\"0\"}\n"},
      {"ssl_mode require", R"({"ssl_mode":"require"})", "{\"tls\":\"1\"}\n"},
  };
  // The url case also sets host to an unresolvable name, so its success shows the host came from
  // the URL; only ssl_mode require gives a TLS session.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir_.file("out");
    auto run = run_export(export_request(source(c.source_extra), out, {rule("tls")}, cipher_query));
    ASSERT_TRUE(run.result.success) << run.result.message;
    EXPECT_EQ(read_file(out), c.expected);
  }
}

TEST_F(MysqlExport, FailuresLeaveNoOutputFile) {
  admin("CREATE TABLE " + database_ + ".log (n INT)");
  // bump() inserts into log, so selecting it writes data.
  admin("CREATE FUNCTION " + database_ +
        ".bump() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO " + database_ +
        ".log VALUES (1); RETURN 1; END");
  // The connection target as the CSV password failure names it.
  std::string target = *env("DV_MYSQL_HOST") + ":" + *env("DV_MYSQL_PORT") + " db='" + database_ +
                       "' user='" + *env("DV_MYSQL_USER") + "'";
  struct Case {
    const char* name;
    std::string source_extra;
    std::string request_extra;
    std::string message_start;  // the whole message unless it ends in "…"
  } cases[] = {
      {"no connection string", R"({"use_connection_string":true})", R"({"table_name":"t"})",
       "Database streaming failed: Connection string is required"},
      {"not a URL", R"({"use_connection_string":true,"connection_string":""})",
       R"({"table_name":"t"})",
       "Database streaming failed: Invalid connection string: the URL must start with mysql://"},
      {"password", R"({"password":"wrong"})", R"({"table_name":"t"})",
       "Database streaming failed: Connection failed: Access denied …"},
      {"csv password", R"({"password":"wrong"})", R"({"table_name":"t","export_format":"csv"})",
       "Database streaming failed: Connection failed to " + target + " at …"},
      {"no source", "{}", "{}",
       "Database streaming failed: Either table_name or query must be provided"},
      // The count's derived table refuses equal names before any row is read.
      {"equal names", "{}", R"({"query":"SELECT 1 AS n, 2 AS N"})",
       "Database streaming failed: Count query failed: Duplicate column name 'N'"},
      {"writes", "{}", R"({"query":"SELECT bump() AS n"})",
       "Database streaming failed: Count query failed: Cannot execute statement in a READ ONLY "
       "transaction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir_.file("out");
    auto run =
        run_export(export_request(source(c.source_extra), out, {rule("n")}, c.request_extra));
    EXPECT_FALSE(run.result.success);
    std::string start = c.message_start;
    // "…" is three bytes in UTF-8; once it is cut off, the message is compared only up to that
    // length.
    if (start.size() >= 3 && start.substr(start.size() - 3) == "…") {
      start.resize(start.size() - 3);
      EXPECT_EQ(run.result.message.substr(0, start.size()), start) << run.result.message;
    } else {
      EXPECT_EQ(run.result.message, start);
    }
    // No case may leave the output file, including those refused before connecting.
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace dv::test
