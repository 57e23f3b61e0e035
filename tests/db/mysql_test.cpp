// The database commands against the private MariaDB server.
#include <mysql.h>

#include <gtest/gtest.h>

#include <chrono>

#include "db/commands.h"
#include "db/failure_text.h"
#include "model/json/writer.h"
#include "server_env.h"

namespace dv::db {
namespace {

using testing::env;

// Runs the database commands (connection test, table listing, data preview) against a live
// MySQL-protocol server, each test in a fresh database of its own. SetUp skips the test unless the
// server variables are set, points SSL_CERT_FILE at the test CA for the whole test, and creates a
// database named from the process id; TearDown drops it. admin sends set-up SQL straight through
// Connector/C, so fixtures do not depend on the code under test. config and preview build the
// inputs that the commands under test receive.
class Mysql : public ::testing::Test {
 protected:
  void SetUp() override {
    DV_REQUIRE_ENV("DV_MYSQL_HOST", "DV_MYSQL_PORT", "DV_MYSQL_USER", "DV_MYSQL_PASSWORD",
                   "DV_TEST_CA_FILE");
    // The CA stays in force until the fixture is destroyed, so a later ScopedCertFile inside a
    // test overrides it only for its own scope.
    certs_.emplace(*env("DV_TEST_CA_FILE"));
    database_ = "dv_db" + testing::unique_suffix();
    // Dropping first clears a database left by an earlier run that had the same process id.
    admin("DROP DATABASE IF EXISTS " + database_);
    admin("CREATE DATABASE " + database_);
  }
  void TearDown() override {
    // database_ is still empty when SetUp skipped before naming it, and then admin, which
    // dereferences the environment values, is not called.
    if (!database_.empty()) admin("DROP DATABASE IF EXISTS " + database_);
  }

  DatabaseConfig config() const {
    DatabaseConfig c;
    c.db_type = "mysql";
    c.host = *env("DV_MYSQL_HOST");
    // std::stoi throws on a non-numeric value, and the cast keeps only the low 16 bits of a larger
    // number.
    c.port = static_cast<std::uint16_t>(std::stoi(*env("DV_MYSQL_PORT")));
    c.database = database_;
    c.username = *env("DV_MYSQL_USER");
    c.password = Secret(*env("DV_MYSQL_PASSWORD"));
    return c;
  }

  // Set-up statements through Connector/C directly; several per call.
  void admin(const std::string& sql) {
    MYSQL* m = mysql_init(nullptr);
    auto host = *env("DV_MYSQL_HOST"), user = *env("DV_MYSQL_USER"),
         pw = *env("DV_MYSQL_PASSWORD");
    // No default database is selected, so this connection can create and drop the test database; a
    // failed ASSERT here returns from admin only, but still fails the test.
    ASSERT_NE(mysql_real_connect(m, host.c_str(), user.c_str(), pw.c_str(), nullptr,
                                 std::stoi(*env("DV_MYSQL_PORT")), nullptr,
                                 CLIENT_MULTI_STATEMENTS),
              nullptr)
        << mysql_error(m);
    bool ok = mysql_query(m, sql.c_str()) == 0;
    std::string why = mysql_error(m);
    // Drain every result of a multi-statement batch.
    while (ok) {
      // Statements without a result set give a null result here, which is skipped.
      if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
      // mysql_next_result returns 0 while more results follow, -1 when none are left and a
      // positive value when a later statement failed; statements after a failing one are not run.
      int next = mysql_next_result(m);
      if (next > 0) {
        ok = false;
        why = mysql_error(m);
      }
      if (next != 0) break;
    }
    mysql_close(m);
    ASSERT_TRUE(ok) << sql << ": " << why;
  }

  // A nullopt row count leaves the limit to the command, which the table previews show as LIMIT
  // 100.
  PreviewDataResult preview(const DatabaseConfig& c, std::optional<std::string> table,
                            std::optional<std::string> query,
                            std::optional<std::uint32_t> rows = std::nullopt) {
    return preview_database_data({c, std::move(table), std::move(query), rows});
  }

  std::optional<testing::ScopedCertFile> certs_;
  std::string database_;
};

TEST_F(Mysql, QuotedCredentialsAndADatabaseNameWithASpace) {
  const std::string suffix = testing::unique_suffix();
  const std::string user = "dv o'neil" + suffix;
  const std::string database = "sales data " + suffix;
  admin("DROP USER IF EXISTS 'dv o''neil" + suffix + "'@'127.0.0.1';"
        "CREATE USER 'dv o''neil" + suffix + "'@'127.0.0.1' IDENTIFIED BY 'p''w\\\\ \"x@';"
        "DROP DATABASE IF EXISTS `" + database + "`; CREATE DATABASE `" + database + "`;"
        "GRANT ALL ON `" + database + "`.* TO 'dv o''neil" + suffix + "'@'127.0.0.1'");
  auto c = config();
  c.username = user;
  c.password = Secret("p'w\\ \"x@");
  c.database = database;
  auto r = run_connection_test(c);
  EXPECT_TRUE(r.success) << r.error_details.value_or("");
  // rfind with position 0 is a prefix check: the message must start with this text.
  EXPECT_EQ(r.message.rfind("Connected successfully to MySQL: 10.11", 0), 0u) << r.message;

  // The same login as a URL, percent-encoded.
  c.use_connection_string = true;
  // Percent-decoding turns %20 into a space, %27 a quote, %5C a backslash, %22 a double quote and
  // %40 an at sign, so user, password and database match the fields above.
  c.connection_string = Secret("mysql://dv%20o%27neil" + suffix + ":p%27w%5C%20%22x%40@" + c.host +
                               ":" + std::to_string(c.port) + "/sales%20data%20" + suffix);
  auto url = load_database_tables(c);
  EXPECT_TRUE(url.success) << url.error_details.value_or("");

  c.use_connection_string = false;
  c.password = Secret("wrong-secret");
  auto bad = run_connection_test(c);
  ASSERT_FALSE(bad.success);
  // The failure text begins with the target description and " at ", and the next check shows the
  // wrong password never appears in it.
  EXPECT_EQ(bad.error_details->rfind("Connection failed to " + target_text(c) + " at ", 0), 0u)
      << *bad.error_details;
  EXPECT_EQ(bad.error_details->find("wrong-secret"), std::string::npos);
  admin("DROP USER 'dv o''neil" + suffix + "'@'127.0.0.1'; DROP DATABASE `" + database + "`");
}

TEST_F(Mysql, TlsFollowsSslMode) {
  // The cipher variable is non-empty only on a TLS session, so the query yields 1 with TLS and 0
  // without; MySQL previews return these values as strings.
  const std::string cipher =
      "SELECT VARIABLE_VALUE <> '' AS tls FROM information_schema.SESSION_STATUS "
      "WHERE VARIABLE_NAME = 'SSL_CIPHER'";
  struct Case {
    std::optional<std::string> ssl_mode;
    const char* expected;
  } cases[] = {
      {std::nullopt, "{\"tls\":\"0\"}"},
      {"prefer", "{\"tls\":\"0\"}"},
      {"require", "{\"tls\":\"1\"}"},
      {"verify-full", "{\"tls\":\"1\"}"},
  };
  // Against this server an absent or "prefer" mode connects in plain text, while "require" and
  // "verify-full" both use TLS.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ssl_mode.value_or("none"));
    auto cfg = config();
    cfg.ssl_mode = c.ssl_mode;
    auto r = preview(cfg, std::nullopt, cipher);
    ASSERT_TRUE(r.success) << r.error_details.value_or("");
    EXPECT_EQ(json::to_string(r.data->rows.at(0)), c.expected);
  }
  // A CA that did not sign the server's certificate is refused.
  testing::ScopedCertFile other("/etc/ssl/certs/ca-certificates.crt");
  // The bundle above, nested inside the fixture's CA, replaces SSL_CERT_FILE until the end of the
  // test.
  auto cfg = config();
  cfg.ssl_mode = "require";
  auto r = run_connection_test(cfg);
  ASSERT_FALSE(r.success);
  // Even "require" refuses a server certificate that the bundle in SSL_CERT_FILE does not vouch
  // for.
  EXPECT_EQ(r.error_details->rfind("Connection failed to ", 0), 0u) << *r.error_details;
}

TEST_F(Mysql, ConnectionTestTimeLimit) {
  // The listener accepts into its backlog and never answers, so the client can only give up on its
  // own timer.
  testing::SilentListener silent;
  auto c = config();
  c.port = silent.port();
  // connection_timeout counts seconds: a 1-second limit must take at least 1000 ms, end well
  // before 3000 ms, and show the wait in the reported connection time.
  c.connection_timeout = 1;
  auto start = std::chrono::steady_clock::now();
  auto r = run_connection_test(c);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r.success);
  EXPECT_EQ(r.error_details->rfind("Connection timeout to " + target_text(c) + " at ", 0), 0u)
      << *r.error_details;
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  EXPECT_GE(r.connection_time_ms, 1000u);
}

TEST_F(Mysql, ListsTablesAndViewsOfTheDatabase) {
  admin("CREATE TABLE " + database_ + ".b (x int); CREATE TABLE " + database_ +
        ".a (x int); CREATE VIEW " + database_ + ".v AS SELECT 1 AS x");
  auto c = config();
  // MySQL lists the tables of the configured database, so a schema value has no effect here.
  c.schema = "ignored";
  auto r = load_database_tables(c);
  ASSERT_TRUE(r.success) << r.error_details.value_or("");
  const std::string s = "\"schema\":\"" + database_ + "\"";
  // Names come out sorted (a before b, though b was created first), views are included and row
  // counts are left null.
  EXPECT_EQ(json::to_text(r),
            "{\"success\":true,\"tables\":["
            "{\"name\":\"a\"," + s + ",\"table_type\":\"BASE TABLE\",\"row_count\":null},"
            "{\"name\":\"b\"," + s + ",\"table_type\":\"BASE TABLE\",\"row_count\":null},"
            "{\"name\":\"v\"," + s + ",\"table_type\":\"VIEW\",\"row_count\":null}],"
            "\"error_details\":null}");
}

TEST_F(Mysql, PreviewsAHostileTableNameAsOneIdentifier) {
  // The second table's name, written with backticks, holds a double quote, a semicolon and a
  // comment marker.
  admin("CREATE TABLE " + database_ + ".t (x int); INSERT INTO " + database_ +
        ".t VALUES (1); CREATE TABLE " + database_ +
        ".`x\"; DROP TABLE t; --` (zeta int, alpha text); INSERT INTO " + database_ +
        ".`x\"; DROP TABLE t; --` VALUES (7, 'seven'), (NULL, NULL)");
  auto r = preview(config(), "x\"; DROP TABLE t; --", std::nullopt);
  ASSERT_TRUE(r.success) << r.error_details.value_or("");
  // The name is wrapped in backticks as one identifier, so nothing after its semicolon runs as
  // SQL; the last preview of t shows t still exists.
  EXPECT_EQ(r.data->query_used, "SELECT * FROM `x\"; DROP TABLE t; --` LIMIT 100");
  // Values of the INT column arrive as strings, and row objects print their keys in sorted order
  // (alpha before zeta).
  EXPECT_EQ(json::to_string(json::Value(r.data->rows)),
            "[{\"alpha\":\"seven\",\"zeta\":\"7\"},{\"alpha\":null,\"zeta\":null}]");
  ASSERT_EQ(r.data->columns.size(), 2u);
  EXPECT_EQ(r.data->columns[0].type, "string");  // INT: refined only by the analysis
  EXPECT_EQ(r.data->columns[1].type, "string");  // TEXT is text, not binary
  EXPECT_TRUE(preview(config(), "t", std::nullopt).success);
}

TEST_F(Mysql, CustomQueriesNeitherWriteNorReturnMoreThanThePreview) {
  // seq_1_to_50 is a table of the sequence engine, so big gets 50 rows; wipe deletes them all when
  // called.
  admin("CREATE TABLE " + database_ + ".big (n int, bin blob);"
        "INSERT INTO " + database_ + ".big SELECT seq, x'ff00' FROM " + database_ + ".seq_1_to_50;"
        "CREATE FUNCTION " + database_ + ".wipe() RETURNS int MODIFIES SQL DATA "
        "BEGIN DELETE FROM " + database_ + ".big; RETURN 1; END");
  auto c = config();
  // The query closes the wrapping subquery early and comments out the rest with #, yet the preview
  // still returns only the requested 3 rows.
  auto escaped = preview(c, std::nullopt, "SELECT * FROM " + database_ + ".big) AS s #", 3);
  ASSERT_TRUE(escaped.success) << escaped.error_details.value_or("");
  EXPECT_EQ(escaped.data->query_used,
            "SELECT * FROM (SELECT * FROM " + database_ + ".big) AS s #) AS subquery LIMIT 3");
  EXPECT_EQ(escaped.data->total_rows, 3u);
  // The blob value is rendered as Bytes text by mysql_bytes_text, and its column is typed binary.
  EXPECT_EQ(json::to_string(escaped.data->rows.at(0)), "{\"bin\":\"Bytes(\\\"\xEF\xBF\xBD\\\\u{0}\\\")\",\"n\":\"1\"}");
  EXPECT_EQ(escaped.data->columns.at(1).type, "binary");

  // Calling a function that deletes must fail because the preview runs read-only; the count below
  // still finds all 50 rows.
  auto write = preview(c, std::nullopt, "SELECT " + database_ + ".wipe() AS w");
  ASSERT_FALSE(write.success);
  EXPECT_EQ(write.error_details->rfind("Query failed: ", 0), 0u);
  EXPECT_NE(write.error_details->find("READ ONLY"), std::string::npos) << *write.error_details;
  auto count = preview(c, std::nullopt, "SELECT count(*) AS n FROM " + database_ + ".big");
  ASSERT_TRUE(count.success);
  EXPECT_EQ(json::to_string(count.data->rows.at(0)), "{\"n\":\"50\"}");
}

}  // namespace
}  // namespace dv::db
