// Connection settings built before any traffic: the PostgreSQL key/value
// string, the MySQL URL reader and the preview statement.
#include <gtest/gtest.h>

#include "db/commands.h"
#include "db/mysql.h"
#include "db/postgres.h"

namespace dv::db {
namespace {

// The values need quoting: a space in the database name, an apostrophe in the user name, and a
// backslash and apostrophe in the password.
DatabaseConfig config(std::string db_type) {
  DatabaseConfig c;
  c.db_type = std::move(db_type);
  c.host = "db.example";
  c.port = 5432;
  c.database = "sales data";
  c.username = "o'neil";
  c.password = Secret("p\\w'd x");
  return c;
}

TEST(BuildPostgresConnectionString, QuotesEveryValue) {
  auto c = config("postgresql");
  // Each value goes in single quotes, with backslash and apostrophe escaped by a backslash. So the
  // password p\w'd x becomes 'p\\w\'d x'.
  EXPECT_EQ(build_postgres_connection_string(c),
            "host='db.example' port='5432' dbname='sales data' user='o\\'neil' "
            "password='p\\\\w\\'d x'");
  // An empty password is still written as ''. sslmode and connect_timeout appear only once set,
  // and a timeout of 0 counts as set.
  c.password = Secret("");
  c.ssl_mode = "require";
  c.connection_timeout = 0;
  EXPECT_EQ(build_postgres_connection_string(c),
            "host='db.example' port='5432' dbname='sales data' user='o\\'neil' password='' "
            "sslmode='require' connect_timeout='0'");
}

TEST(ConnectPostgres, RefusesBadSettingsBeforeAnyTraffic) {
  struct Case {
    const char* name;
    std::optional<std::string> connection_string;
    std::optional<std::string> ssl_mode;
    const char* expected;
  } cases[] = {
      {"no string", std::nullopt, std::nullopt, "Connection string is required"},
      {"malformed, password not echoed", "host=h password=hunter2 oops", std::nullopt,
       "Invalid connection string: missing \"=\" after \"...\" in connection info string"},
      {"unknown option", "host=h bogus=1", std::nullopt,
       "Invalid connection string: invalid connection option \"...\""},
      {"letter case of the TLS word", std::nullopt, "Require",
       "Invalid connection string: invalid sslmode value: \"Require\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = config("postgresql");
    // The TLS-word case builds the string from the fields.
    cfg.use_connection_string = !c.ssl_mode;
    if (c.connection_string) cfg.connection_string = Secret(*c.connection_string);
    cfg.ssl_mode = c.ssl_mode;
    auto r = connect_postgres(cfg, Deadline::after(std::chrono::seconds(5)));
    ASSERT_FALSE(r.has_value());
    // The rejected part of a string shows as "...", so the password in the malformed case does not
    // appear.
    EXPECT_EQ(r.error(), c.expected);
  }
}

TEST(MysqlConnectOptions, ReadsUrls) {
  auto c = config("mysql");
  c.use_connection_string = true;
  // The user ends at the first colon and the host starts after the last at sign, so raw at signs
  // and colons stay in the password. Percent escapes are decoded in user, password, database and
  // socket, and the host loses its brackets.
  c.connection_string = Secret("mysql://us%40er:p%40ss@w:rd@[::1]:3307/my%20db?socket=%2Ftmp%2Fs");
  auto o = mysql_connect_options(c);
  ASSERT_TRUE(o.has_value()) << o.error();
  EXPECT_EQ(o->user, "us@er");
  EXPECT_EQ(o->password, "p@ss@w:rd");
  EXPECT_EQ(o->host, "::1");
  EXPECT_EQ(o->port, 3307);
  EXPECT_EQ(o->database, "my db");
  EXPECT_EQ(o->socket, "/tmp/s");

  // Port 99999 is past 65535, and none of these error texts repeats the password.
  const std::pair<const char*, const char*> bad[] = {
      {"postgres://u:secret@h/db", "Invalid connection string: the URL must start with mysql://"},
      {"mysql://u:secret@h:99999/db", "Invalid connection string: invalid port number"},
      {"mysql://u:sec%zzret@h/db", "Invalid connection string: invalid percent-encoding in the password"},
      {"mysql://u:secret@h/db?ssl-mode=REQUIRED",
       "Invalid connection string: unsupported URL parameter 'ssl-mode'"},
  };
  for (const auto& [url, expected] : bad) {
    SCOPED_TRACE(url);
    c.connection_string = Secret(url);
    auto r = mysql_connect_options(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), expected);
  }
  c.connection_string.reset();
  EXPECT_EQ(mysql_connect_options(c).error(), "Connection string is required");
}

TEST(PreviewStatement, WrapsQueriesAndQuotesTables) {
  struct Case {
    const char* db_type;
    std::optional<std::string> table;
    std::optional<std::string> query;
    std::optional<std::uint32_t> rows;
    const char* expected;  // statement or error text
  } cases[] = {
      {"postgresql", "dbo.Patients", std::nullopt, std::nullopt,
       "SELECT * FROM \"dbo\".\"Patients\" LIMIT 100"},
      {"mysql", "dbo.Patients", std::nullopt, 0u, "SELECT * FROM `dbo`.`Patients` LIMIT 0"},
      {"sqlite", "t", " SELECT 1;; ", 10u, "SELECT * FROM (SELECT 1) LIMIT 10"},
      {"mysql", std::nullopt, "SELECT 1", 5u, "SELECT * FROM (SELECT 1) AS subquery LIMIT 5"},
      {"postgresql", "t", "", std::nullopt, "Custom query is empty."},
      {"postgresql", "", std::nullopt, std::nullopt, "Empty SQL identifier"},
      {"sqlite", std::nullopt, std::nullopt, std::nullopt,
       "Either table_name or query must be provided"},
  };
  // A dotted table name is quoted part by part, in double quotes for PostgreSQL and backticks for
  // MySQL. With no row count the limit is 100, and 0 is kept. A query wins over a table name; it
  // is trimmed of spaces and trailing semicolons and wrapped as a subquery, named only for MySQL.
  // An empty query fails even when a table is given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    PreviewRequest r{config(c.db_type), c.table, c.query, c.rows};
    auto s = preview_statement(r);
    // Success and failure are compared with one expected text, so a wrong result of either kind
    // fails.
    EXPECT_EQ(s ? *s : s.error(), c.expected);
  }
}

}  // namespace
}  // namespace dv::db
