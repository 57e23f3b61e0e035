// SQL Server settings that need no server: host and instance, callers'
// options and Browser replies.
#include <gtest/gtest.h>

#include "db/sqlserver.h"
#include "db/sqlserver_browser.h"

namespace dv::db {
namespace {

// apply_sqlserver_host splits the host at its first backslash and trims spaces from both parts. It
// names an instance, returning true and clearing port, only when both trimmed parts hold text.
// Otherwise host is kept as given, spaces included, and port takes the default passed in. For
// example, "db1\a\b" gives server db1 and instance a\b.
TEST(SqlServerHost, InstanceOnlyWhenBothPartsHoldText) {
  struct Case {
    const char* host;
    bool instance;
    const char* server;
    std::optional<std::string> name;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"db1", false, "db1", std::nullopt, 1433},
      {"db1\\SQLEXPRESS", true, "db1", "SQLEXPRESS", std::nullopt},
      {"  db1 \\ SQLEXPRESS  ", true, "db1", "SQLEXPRESS", std::nullopt},
      {"db1\\a\\b", true, "db1", "a\\b", std::nullopt},
      {"  \\SQLEXPRESS", false, "  \\SQLEXPRESS", std::nullopt, 1433},
      {"db1\\   ", false, "db1\\   ", std::nullopt, 1433},
      {".", false, ".", std::nullopt, 1433},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    SqlServerConfig cfg;
    // The third argument is the port applied when no instance is named.
    EXPECT_EQ(apply_sqlserver_host(cfg, c.host, 1433), c.instance);
    EXPECT_EQ(cfg.host, c.server);
    EXPECT_EQ(cfg.instance_name, c.name);
    EXPECT_EQ(cfg.port, c.port);
  }
}

// One DatabaseConfig is read by four callers, each taking different fields: named_pipes and
// use_connection_string are honoured by some callers and ignored by others.
TEST(SqlServerConfigBuild, EachCallerReadsItsOwnFields) {
  DatabaseConfig d;
  d.db_type = "sqlserver";
  d.host = "db1\\SALES";
  d.port = 1433;
  d.database = "crm";
  d.username = "u";
  d.password = Secret("p");
  d.use_connection_string = true;
  d.connection_method = "named_pipes";

  auto test = build_sqlserver_config(d, SqlServerCaller::connection_test);
  ASSERT_TRUE(test);
  // For the connection test, named_pipes fills named_pipe_path with default_named_pipe_path; the
  // size check pins that constant's length at 35.
  EXPECT_EQ(test->named_pipe_path, std::string(default_named_pipe_path));
  EXPECT_EQ(default_named_pipe_path.size(), 35u);

  // The table listing ignores connection_method and splits the instance out of host.
  auto listing = build_sqlserver_config(d, SqlServerCaller::table_listing);
  ASSERT_TRUE(listing);
  EXPECT_FALSE(listing->named_pipe_path);
  EXPECT_TRUE(listing->uses_instance);
  EXPECT_EQ(listing->config.instance_name, "SALES");

  // Exports take the host whole, with its port.
  auto exported = build_sqlserver_config(d, SqlServerCaller::database_export);
  ASSERT_TRUE(exported);
  EXPECT_FALSE(exported->uses_instance);
  EXPECT_EQ(exported->config.host, "db1\\SALES");
  EXPECT_EQ(exported->config.port, 1433);

  // Without connection_method, the connection test with use_connection_string set and no
  // connection_string fails. Preview accepts the same config, so only that caller demands the
  // string.
  d.connection_method.reset();
  auto no_string = build_sqlserver_config(d, SqlServerCaller::connection_test);
  ASSERT_FALSE(no_string);
  EXPECT_EQ(no_string.error(), "Connection string is required");
  EXPECT_TRUE(build_sqlserver_config(d, SqlServerCaller::preview));

  // auth_method is matched with exact case: "windows" and "integrated" select Windows
  // authentication and leave user empty. Absent, "sql" and "Windows" keep the SQL login with user
  // u.
  struct Auth {
    std::optional<std::string> method;
    bool windows;
  } auths[] = {{std::nullopt, false},
               {"sql", false},
               {"windows", true},
               {"integrated", true},
               {"Windows", false}};
  // With use_connection_string cleared, the login comes from the separate fields, so user and
  // auth_method are read.
  d.use_connection_string = false;
  for (const auto& a : auths) {
    SCOPED_TRACE(a.method.value_or("absent"));
    d.auth_method = a.method;
    auto built = build_sqlserver_config(d, SqlServerCaller::table_listing);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->config.windows_authentication, a.windows);
    EXPECT_EQ(built->config.user, a.windows ? "" : "u");
  }
}

// Builds a Browser datagram: byte 0x05, then the text length as two bytes, low byte first, then
// the text. A 20-byte text gives length bytes 0x14 0x00.
std::string reply(const std::string& text) {
  std::string d(1, '\x05');
  d += static_cast<char>(text.size() & 0xFF);
  d += static_cast<char>(text.size() >> 8);
  return d + text;
}

// A reply holds records ended by ";;", each a run of key;value pairs. parse_browser_reply finds
// the record whose InstanceName matches without regard to case and returns its tcp value.
TEST(SqlServerBrowserReply, GivesTheTcpPortOfTheInstance) {
  const std::string two =
      "ServerName;H;InstanceName;ONE;IsClustered;No;Version;16.0;tcp;50001;;"
      "ServerName;H;InstanceName;Two;IsClustered;No;Version;16.0;tcp;50002;np;\\\\H\\pipe;;";
  struct Case {
    const char* name;
    std::string datagram;
    const char* instance;
    std::optional<std::uint16_t> port;
    const char* error;
  } cases[] = {
      {"second record, any letter case", reply(two), "TWO", 50002, ""},
      {"first record", reply(two), "one", 50001, ""},
      {"another instance", reply(two), "THREE", std::nullopt,
       "the SQL Server Browser's reply does not describe instance 'THREE'"},
      {"no tcp", reply("ServerName;H;InstanceName;X;np;\\\\H\\pipe;;"), "X", std::nullopt,
       "instance 'X' does not accept TCP connections"},
      {"bad port", reply("ServerName;H;InstanceName;X;tcp;70000;;"), "X", std::nullopt,
       "the SQL Server Browser gave no usable TCP port for instance 'X'"},
      {"not a response", "\x04X", "X", std::nullopt,
       "the SQL Server Browser's reply is not a server response"},
      {"cut short", reply(two).substr(0, 20), "ONE", std::nullopt,
       "the SQL Server Browser's reply is cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto port = parse_browser_reply(c.datagram, c.instance);
    if (c.port) {
      ASSERT_TRUE(port) << port.error();
      EXPECT_EQ(*port, *c.port);
    } else {
      ASSERT_FALSE(port);
      EXPECT_EQ(port.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace dv::db
