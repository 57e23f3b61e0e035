// The database commands through the headless host, as the interface calls
// them: arguments decoded from the protocol line, results as JSON replies.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "server_env.h"

namespace dv::db {
namespace {

namespace fs = std::filesystem;
using testing::env;

// Runs the host on the given protocol lines; returns its standard output.
std::string run_host(const std::string& lines) {
  // The lines reach the host's standard input through a temporary file. Its standard error is
  // dropped, so only replies end up in the result.
  fs::path input = fs::temp_directory_path() / ("dv-host-in-" + testing::unique_suffix());
  std::ofstream(input) << lines;
  std::string cmd = std::string(TEST_BINARY_DIR) + "/bin/davevozorar-host < " + input.string() +
                    " 2>/dev/null";
  std::string out;
  // If the host cannot be started the output stays empty, and the reply checks below fail.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  fs::remove(input);
  return out;
}

std::string pg_config(std::uint16_t port, const std::string& extra) {
  // extra is placed just before the closing brace, so it must begin with a comma.
  return "{\"db_type\":\"postgresql\",\"host\":\"127.0.0.1\",\"port\":" + std::to_string(port) +
         ",\"database\":\"" + *env("DV_PG_DATABASE") + "\",\"username\":\"" + *env("DV_PG_USER") +
         "\",\"password\":\"" + *env("DV_PG_PASSWORD") + "\",\"use_connection_string\":false" +
         extra + "}";
}

TEST(HostDatabaseCommands, PostgresTlsTimeLimitAndArguments) {
  DV_REQUIRE_ENV("DV_PG_HOST", "DV_PG_PORT", "DV_PG_USER", "DV_PG_PASSWORD", "DV_PG_DATABASE",
                 "DV_TEST_CA_FILE");
  const auto port = static_cast<std::uint16_t>(std::stoi(*env("DV_PG_PORT")));
  testing::SilentListener silent;
  // Four requests in one run: a verified TLS connect, a connect with a 1-second timeout to the
  // listener's port, a preview built from a query, and a MySQL config whose port does not fit in
  // 16 bits.
  const std::string lines =
      "{\"id\":1,\"cmd\":\"test_database_connection\",\"args\":{\"config\":" +
      pg_config(port, ",\"ssl_mode\":\"verify-full\"") + "}}\n" +
      "{\"id\":2,\"cmd\":\"test_database_connection\",\"args\":{\"config\":" +
      pg_config(silent.port(), ",\"connection_timeout\":1") + "}}\n" +
      "{\"id\":3,\"cmd\":\"preview_database_data\",\"args\":{\"config\":" + pg_config(port, "") +
      ",\"query\":\"SELECT 2 AS b, 1 AS a\",\"previewRows\":5}}\n" +
      "{\"id\":4,\"cmd\":\"load_database_tables\",\"args\":{\"config\":{\"db_type\":\"mysql\","
      "\"port\":70000}}}\n";
  std::string out;
  {
    // The certificate file setting lasts only for this block, so the host run inside it uses the
    // test CA.
    testing::ScopedCertFile roots(*env("DV_TEST_CA_FILE"));
    out = run_host(lines);
  }
  // Replies are found by substring together with their ids, so the order they come out in does not
  // matter.
  EXPECT_NE(out.find("{\"id\":1,\"ok\":{\"success\":true,\"message\":\"Connected successfully to "
                     "PostgreSQL: PostgreSQL 15"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("{\"id\":2,\"ok\":{\"success\":false,\"message\":\"Connection failed\","
                     "\"error_details\":\"Connection timeout to 127.0.0.1:" +
                     std::to_string(silent.port()) + " db='"),
            std::string::npos)
      << out;
  // Columns keep the query's order, b then a, while the row object lists its keys as a then b.
  EXPECT_NE(out.find("{\"id\":3,\"ok\":{\"success\":true,\"data\":{\"columns\":["
                     "{\"name\":\"b\",\"type\":\"integer\",\"nullable\":true},"
                     "{\"name\":\"a\",\"type\":\"integer\",\"nullable\":true}],"
                     "\"rows\":[{\"a\":1,\"b\":2}],\"total_rows\":1,\"query_used\":"
                     "\"SELECT * FROM (SELECT 2 AS b, 1 AS a) AS subquery LIMIT 5\"},"
                     "\"error_details\":null}}"),
            std::string::npos)
      << out;
  // Bad arguments give an err reply instead of ok, naming the argument and the value that failed
  // to decode.
  EXPECT_NE(out.find("{\"id\":4,\"err\":\"invalid args `config` for command "
                     "`load_database_tables`: invalid value: integer `70000`, expected u16\"}"),
            std::string::npos)
      << out;

  // Without any usable root store the TLS request fails with its own text.
  fs::path empty = fs::temp_directory_path() / ("dv-host-roots-" + testing::unique_suffix());
  // An empty file, so the root store it names holds no certificate.
  std::ofstream(empty).close();
  {
    testing::ScopedCertFile roots(empty.string());
    out = run_host("{\"id\":5,\"cmd\":\"test_database_connection\",\"args\":{\"config\":" +
                   pg_config(port, ",\"ssl_mode\":\"require\"") + "}}\n");
  }
  fs::remove(empty);
  EXPECT_NE(out.find("\"error_details\":\"TLS requested but no system root certificates could "
                     "be loaded: no certificate found in '" +
                     empty.string() + "'\""),
            std::string::npos)
      << out;
  // out holds only the last run's output here, so this check covers the TLS failure reply.
  EXPECT_EQ(out.find(*env("DV_PG_PASSWORD")), std::string::npos);
}

}  // namespace
}  // namespace dv::db
