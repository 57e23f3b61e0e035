// The database commands against the private PostgreSQL server.
#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "db/commands.h"
#include "model/json/writer.h"
#include "server_env.h"

namespace dv::db {
namespace {

using testing::env;

// Runs the database commands against a live PostgreSQL server, each test in a fresh schema of the
// shared database. SetUp skips the test unless the server variables are set, points SSL_CERT_FILE
// at the test CA and creates a schema named from the process id; TearDown drops it with everything
// inside. admin runs set-up SQL through libpq in plain text as the configured user, config builds
// the command input for the shared database, and tls_in_use reads back whether a preview
// connection used TLS, or else its failure text.
class Postgres : public ::testing::Test {
 protected:
  void SetUp() override {
    DV_REQUIRE_ENV("DV_PG_HOST", "DV_PG_PORT", "DV_PG_USER", "DV_PG_PASSWORD", "DV_PG_DATABASE",
                   "DV_TEST_CA_FILE");
    certs_.emplace(*env("DV_TEST_CA_FILE"));
    schema_ = "dv_s" + testing::unique_suffix();
    // Dropping first clears a schema left by an earlier run with the same process id; CASCADE also
    // removes the tables, views, types and functions inside it.
    admin("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    admin("CREATE SCHEMA " + schema_);
  }
  void TearDown() override {
    // schema_ is empty when SetUp skipped before naming it, so no admin connection is tried
    // without the variables.
    if (!schema_.empty()) admin("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  }

  DatabaseConfig config() const {
    DatabaseConfig c;
    c.db_type = "postgresql";
    c.host = *env("DV_PG_HOST");
    c.port = static_cast<std::uint16_t>(std::stoi(*env("DV_PG_PORT")));
    c.database = *env("DV_PG_DATABASE");
    c.username = *env("DV_PG_USER");
    c.password = Secret(*env("DV_PG_PASSWORD"));
    return c;
  }

  // Set-up statements through libpq directly, as the server's superuser.
  void admin(const std::string& sql, const std::string& database = "") {
    // keys and values are parallel arrays, and both end in nullptr.
    const char* keys[] = {"host",     "port",    "dbname", "user",
                          "password", "sslmode", "options", nullptr};
    // An empty database argument means the shared database from the environment.
    std::string db = database.empty() ? *env("DV_PG_DATABASE") : database;
    std::string host = *env("DV_PG_HOST"), port = *env("DV_PG_PORT"), user = *env("DV_PG_USER"),
                pw = *env("DV_PG_PASSWORD");
    const char* values[] = {host.c_str(), port.c_str(), db.c_str(), user.c_str(), pw.c_str(),
                            "disable", "-c client_min_messages=warning", nullptr};
    // With expand_dbname 0 the dbname value is taken literally and never parsed as a connection
    // string.
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    // PQexec runs several statements in one implicit transaction and reports the status of the
    // last; CREATE and DROP DATABASE refuse a transaction block, so the tests below send them one
    // per call.
    PGresult* res = PQexec(conn, sql.c_str());
    auto status = PQresultStatus(res);
    // The message is copied before PQclear frees the result.
    std::string why = PQresultErrorMessage(res);
    PQclear(res);
    PQfinish(conn);
    ASSERT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << sql << ": " << why;
  }

  PreviewDataResult preview(const DatabaseConfig& c, std::optional<std::string> table,
                            std::optional<std::string> query,
                            std::optional<std::uint32_t> rows = std::nullopt) {
    return preview_database_data({c, std::move(table), std::move(query), rows});
  }

  // Whether a preview through `c` runs over TLS, or the failure text.
  std::string tls_in_use(const DatabaseConfig& c) {
    // pg_stat_ssl has one row per backend, and pid = pg_backend_pid() picks this connection's row.
    auto r = preview(c, std::nullopt, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
    // On failure the error text is returned instead, so an unexpected failure shows up as a
    // mismatch in the caller's comparison.
    if (!r.success) return *r.error_details;
    return json::to_string(r.data->rows.at(0));
  }

  std::optional<testing::ScopedCertFile> certs_;
  std::string schema_;
};

TEST_F(Postgres, QuotedCredentialsAndADatabaseNameWithASpace) {
  const std::string suffix = testing::unique_suffix();
  // Inside a double-quoted identifier the quote and the backslash are plain characters, so the
  // role is named literally.
  const std::string role = "dv o'neil\\" + suffix;
  const std::string database = "sales data " + suffix;
  admin("DROP DATABASE IF EXISTS \"" + database + "\"");
  admin("DROP ROLE IF EXISTS \"" + role + "\"");
  admin("CREATE ROLE \"" + role + "\" LOGIN PASSWORD 'p''w\\ \"x'");
  // The role is created first because it owns the database; cleanup drops them in the reverse
  // order.
  admin("CREATE DATABASE \"" + database + "\" OWNER \"" + role + "\"");

  auto c = config();
  c.username = role;
  c.password = Secret("p'w\\ \"x");
  c.database = database;
  auto r = run_connection_test(c);
  EXPECT_TRUE(r.success) << r.error_details.value_or("");
  EXPECT_EQ(r.message.rfind("Connected successfully to PostgreSQL: PostgreSQL 15", 0), 0u)
      << r.message;
  EXPECT_FALSE(r.error_details);

  // The user's own key/value string; failure texts still name the fields.
  c.use_connection_string = true;
  c.connection_string = Secret("host=" + c.host + " port=" + std::to_string(c.port) +
                               " dbname='" + database + "' user='dv o\\'neil\\\\" + suffix +
                               "' password=wrong");
  auto bad = run_connection_test(c);
  ASSERT_FALSE(bad.success);
  // The prefix lists host, port, database and user exactly as the decoded values read, followed by
  // " at ".
  EXPECT_EQ(bad.error_details->rfind("Connection failed to " + c.host + ":" +
                                         std::to_string(c.port) + " db='" + database +
                                         "' user='" + role + "' at ",
                                     0),
            0u)
      << *bad.error_details;
  EXPECT_NE(bad.error_details->find("password authentication failed"), std::string::npos);
  // The configured password must not appear in the failure text.
  EXPECT_EQ(bad.error_details->find("p'w"), std::string::npos);

  admin("DROP DATABASE \"" + database + "\"");
  admin("DROP ROLE \"" + role + "\"");
}

TEST_F(Postgres, TlsFollowsSslMode) {
  struct Case {
    const char* name;
    std::optional<std::string> ssl_mode;
    const char* expected;
  } cases[] = {
      {"none", std::nullopt, "{\"ssl\":false}"},
      {"disable", "disable", "{\"ssl\":false}"},
      {"prefer tries TLS first", "prefer", "{\"ssl\":true}"},
      {"require", "require", "{\"ssl\":true}"},
      {"verify-ca", "verify-ca", "{\"ssl\":true}"},
      {"verify-full", "verify-full", "{\"ssl\":true}"},
  };
  // Unlike the MySQL server, this one accepts TLS when "prefer" tries it first, so only an absent
  // mode and "disable" stay in plain text; the verifying modes pass because the fixture's CA is in
  // SSL_CERT_FILE.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = config();
    cfg.ssl_mode = c.ssl_mode;
    EXPECT_EQ(tls_in_use(cfg), c.expected);
  }
}

TEST_F(Postgres, TlsWithoutUsableRootsFails) {
  namespace fs = std::filesystem;
  const fs::path empty = fs::temp_directory_path() / ("dv-empty-roots-" + testing::unique_suffix());
  // Creating and closing the stream leaves a zero-byte file, a roots file with no certificate in
  // it.
  std::ofstream(empty).close();
  // The ".missing" path is never created, which gives the case of a file that cannot be opened.
  const std::string missing = empty.string() + ".missing";
  struct Case {
    std::string roots;
    std::string expected_prefix;
  } cases[] = {
      {missing, "TLS requested but no system root certificates could be loaded: could not open '" +
                    missing + "': No such file or directory"},
      {empty.string(), "TLS requested but no system root certificates could be loaded: no "
                       "certificate found in '" +
                           empty.string() + "'"},
      // Real roots that did not sign the server's certificate.
      {"/etc/ssl/certs/ca-certificates.crt", "Connection failed to "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.roots);
    // The system bundle case is skipped where that file is absent; the missing path is kept
    // because its absence is the point.
    if (!fs::exists(c.roots) && c.roots != missing) continue;
    testing::ScopedCertFile roots(c.roots);
    auto cfg = config();
    cfg.ssl_mode = "require";
    auto r = run_connection_test(cfg);
    ASSERT_FALSE(r.success);
    // Both broken root files fail before any connection with a message naming the file, while real
    // but unrelated roots fail at the connection.
    EXPECT_EQ(r.error_details->rfind(c.expected_prefix, 0), 0u) << *r.error_details;
  }
  fs::remove(empty);
}

TEST_F(Postgres, ConnectTimeLimit) {
  testing::SilentListener silent;
  auto c = config();
  c.port = silent.port();
  c.connection_timeout = 1;
  // The connection test and a preview must both obey the limit and give the same timeout text.
  for (auto* what : {"test", "preview"}) {
    SCOPED_TRACE(what);
    auto start = std::chrono::steady_clock::now();
    std::string error = std::string(what) == "test"
                            ? *run_connection_test(c).error_details
                            : *preview(c, "t", std::nullopt).error_details;
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error.rfind("Connection timeout to " + c.host + ":" + std::to_string(c.port) +
                              " db='" + c.database + "' user='" + c.username + "' at ",
                          0),
              0u)
        << error;
    // The text ends with a timestamp whose offset is written as +00:00.
    EXPECT_EQ(error.substr(error.size() - 6), "+00:00");
    EXPECT_GE(took, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
  }
  // 0 seconds is already over, even for a server that answers.
  auto live = config();
  // A limit of 0 seconds counts as already expired, so even the live server yields a timeout text.
  live.connection_timeout = 0;
  auto r = run_connection_test(live);
  EXPECT_EQ(r.error_details->rfind("Connection timeout to ", 0), 0u);
}

TEST_F(Postgres, ListsTablesAndViewsOfTheSchema) {
  admin("CREATE TABLE " + schema_ + ".b (x int); CREATE TABLE " + schema_ +
        ".a (x int); CREATE VIEW " + schema_ + ".v AS SELECT 1 AS x");
  auto c = config();
  // Here the schema selects what is listed, whereas the MySQL listing ignores it.
  c.schema = schema_;
  auto r = load_database_tables(c);
  ASSERT_TRUE(r.success) << r.error_details.value_or("");
  const std::string s = "\"schema\":\"" + schema_ + "\"";
  // Sorted by name, views included and row counts null, in the same shape as the MySQL listing.
  EXPECT_EQ(json::to_text(r),
            "{\"success\":true,\"tables\":["
            "{\"name\":\"a\"," + s + ",\"table_type\":\"BASE TABLE\",\"row_count\":null},"
            "{\"name\":\"b\"," + s + ",\"table_type\":\"BASE TABLE\",\"row_count\":null},"
            "{\"name\":\"v\"," + s + ",\"table_type\":\"VIEW\",\"row_count\":null}],"
            "\"error_details\":null}");
}

TEST_F(Postgres, PreviewsAHostileTableNameAsOneIdentifier) {
  admin("CREATE TABLE " + schema_ + ".t (x int); INSERT INTO " + schema_ +
        ".t VALUES (1); CREATE TABLE " + schema_ +
        ".\"x\"\"; DROP TABLE t; --\" (zeta int, alpha text); INSERT INTO " + schema_ +
        ".\"x\"\"; DROP TABLE t; --\" VALUES (7, 'seven')");
  auto c = config();
  // The name is split at its one dot; the second part's double quote is doubled and the rest stays
  // inside one quoted identifier.
  auto r = preview(c, schema_ + ".x\"; DROP TABLE t; --", std::nullopt);
  ASSERT_TRUE(r.success) << r.error_details.value_or("");
  EXPECT_EQ(r.data->query_used,
            "SELECT * FROM \"" + schema_ + "\".\"x\"\"; DROP TABLE t; --\" LIMIT 100");
  // Unlike MySQL previews, integers arrive as JSON numbers and the column is typed integer.
  EXPECT_EQ(json::to_string(json::Value(r.data->rows)), "[{\"alpha\":\"seven\",\"zeta\":7}]");
  EXPECT_EQ(r.data->columns.at(0).name, "zeta");
  EXPECT_EQ(r.data->columns.at(0).type, "integer");
  // Previewing t afterwards shows the embedded DROP never ran.
  EXPECT_TRUE(preview(c, schema_ + ".t", std::nullopt).success);
}

TEST_F(Postgres, CustomQueriesNeitherWriteNorReturnMoreThanThePreview) {
  admin("CREATE TABLE " + schema_ + ".big AS SELECT g AS n FROM generate_series(1, 50) g;"
        "CREATE FUNCTION " + schema_ + ".wipe() RETURNS int LANGUAGE sql AS "
        "'DELETE FROM " + schema_ + ".big; SELECT 1'");
  auto c = config();
  // The trailing -- comments out the wrapper's closing parenthesis and LIMIT in the produced text,
  // yet only 3 rows come back.
  auto escaped = preview(c, std::nullopt, "SELECT * FROM " + schema_ + ".big) AS s --", 3);
  ASSERT_TRUE(escaped.success) << escaped.error_details.value_or("");
  EXPECT_EQ(escaped.data->query_used,
            "SELECT * FROM (SELECT * FROM " + schema_ + ".big) AS s --) AS subquery LIMIT 3");
  EXPECT_EQ(escaped.data->total_rows, 3u);
  EXPECT_EQ(escaped.data->rows.size(), 3u);

  // wipe's DELETE must fail inside the read-only transaction the preview uses; the count below
  // still sees all 50 rows.
  auto write = preview(c, std::nullopt, "SELECT " + schema_ + ".wipe()");
  ASSERT_FALSE(write.success);
  EXPECT_EQ(write.error_details->rfind("Query failed: ERROR:  cannot execute DELETE in a "
                                       "read-only transaction",
                                       0),
            0u)
      << *write.error_details;
  // The cast makes the count an int4, printed as the JSON number 50.
  auto count = preview(c, std::nullopt, "SELECT count(*)::int AS n FROM " + schema_ + ".big");
  ASSERT_TRUE(count.success);
  EXPECT_EQ(json::to_string(count.data->rows.at(0)), "{\"n\":50}");
}

TEST_F(Postgres, PreviewValuesAndColumnTypes) {
  // One row fills every column type and a second leaves most of them NULL, so each conversion can
  // be traced.
  admin("CREATE TYPE " + schema_ + ".mood AS ENUM ('ok');"
        "CREATE TABLE " + schema_ + ".v (b text, a int4, i2 int2, i8 int8, f4 real, "
        "f8 float8, num numeric(6,2), ok bool, d date, ts timestamp, tz timestamptz, "
        "u uuid, j jsonb, iv interval, m " + schema_ + ".mood);"
        "INSERT INTO " + schema_ + ".v VALUES ('x', 5, 2, 9007199254740993, 1.5, 'NaN', "
        "12.50, true, '2024-01-31', '2024-01-31 13:45:12.5', "
        "'2024-01-31 13:45:12.123456+02', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', "
        "'{\"k\": [1, null]}', '1 day', 'ok');"
        "INSERT INTO " + schema_ + ".v (b, d, ts) VALUES (NULL, '0044-03-15 BC', "
        "'2024-01-31 13:45:12');");
  auto r = preview(config(), schema_ + ".v", std::nullopt);
  ASSERT_TRUE(r.success) << r.error_details.value_or("");
  ASSERT_EQ(r.data->rows.size(), 2u);
  // Worked conversions: the timestamptz 13:45:12.123456+02 becomes UTC 11:45:12.123456+00:00, the
  // timestamp fraction .5 is padded to .500, the int8 9007199254740993 (above 2^53) stays exact,
  // float8 NaN and numeric 12.50 come back as strings, jsonb becomes nested JSON, and the interval
  // and enum values come back null.
  EXPECT_EQ(json::to_string(r.data->rows[0]),
            "{\"a\":5,\"b\":\"x\",\"d\":\"2024-01-31\",\"f4\":1.5,\"f8\":\"NaN\","
            "\"i2\":2,\"i8\":9007199254740993,\"iv\":null,\"j\":{\"k\":[1,null]},\"m\":null,"
            "\"num\":\"12.50\",\"ok\":true,\"ts\":\"2024-01-31 13:45:12.500\","
            "\"tz\":\"2024-01-31 11:45:12.123456+00:00\","
            "\"u\":\"a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11\"}");
  // The date 0044-03-15 BC is written as year -0043 because 1 BC counts as year 0, and a timestamp
  // with no fraction keeps none.
  EXPECT_EQ(json::to_string(r.data->rows[1]),
            "{\"a\":null,\"b\":null,\"d\":\"-0043-03-15\",\"f4\":null,\"f8\":null,\"i2\":null,"
            "\"i8\":null,\"iv\":null,\"j\":null,\"m\":null,\"num\":null,\"ok\":null,"
            "\"ts\":\"2024-01-31 13:45:12\",\"tz\":null,\"u\":null}");
  std::string types;
  // interval maps to integer and the enum to string, following the name rules of
  // map_db_type_to_column_type.
  for (const auto& col : r.data->columns) types += col.name + ":" + col.type + " ";
  // Without the file inspection's analysis "string" columns stay "string".
  EXPECT_EQ(types,
            "b:string a:integer i2:integer i8:integer f4:decimal f8:decimal num:decimal "
            "ok:boolean d:date ts:datetime tz:datetime u:uuid j:json iv:integer m:string ");

  // Zero rows still runs, with LIMIT 0, and reports no columns, no rows and a total of 0.
  auto none = preview(config(), schema_ + ".v", std::nullopt, 0);
  ASSERT_TRUE(none.success);
  EXPECT_EQ(json::to_text(*none.data),
            "{\"columns\":[],\"rows\":[],\"total_rows\":0,\"query_used\":\"SELECT * FROM \\\"" +
                schema_ + "\\\".\\\"v\\\" LIMIT 0\"}");
}

}  // namespace
}  // namespace dv::db
