// The SQL Server cases of the database commands, through the headless host
// against the TDS test peer: what the host answered and what the peer
// received.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <regex>

#include "model/json/writer.h"
#include "tds_support.h"

namespace dv::db {
namespace {

using namespace testing;

const std::string version_text =
    "Connected successfully to SQL Server: Microsoft SQL Server 2022 (RTM) - 16.0.1000.6 (X64) \n"
    "\tdavevozorar TDS test peer (TDS 7.4 on loopback)";
const std::string refused_certificate = "TLS handshake failed: certificate verify failed: ";

std::string target(const std::string& host, int port) {
  return host + ":" + std::to_string(port) + " db='dv_test' user='dv_test'";
}

// "{prefix} at {RFC 3339 UTC time}" followed by ": {cause}" when a cause is given.
void expect_stamped(const std::string& actual, const std::string& prefix,
                    const std::string& cause) {
  // The check is anchored at position 0, so the prefix and " at " must open the text. Because
  // ASSERT returns from this void helper on failure, the substr below never runs on a text shorter
  // than the prefix.
  ASSERT_EQ(actual.rfind(prefix + " at ", 0), 0u) << actual;
  // The 4 is the length of " at ", so rest starts at the time stamp itself.
  std::string rest = actual.substr(prefix.size() + 4);
  // The pattern is anchored at the start of rest and accepts whole seconds or a fraction of
  // exactly 3, 6 or 9 digits, with only a +00:00 offset. A stamp ending in ".12", a "Z" suffix or
  // a local offset therefore fails.
  static const std::regex stamp(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(rest, m, stamp)) << actual;
  // Everything after the matched stamp must be exactly ": " and the cause, or nothing when no
  // cause is given, so stray text after the stamp also fails.
  EXPECT_EQ(rest.substr(m.length()), cause.empty() ? "" : ": " + cause) << actual;
}

// Returns the "ok" member of the reply with this id. A reply that is absent or has no "ok" records
// a non-fatal failure that quotes the raw output, and returns a shared empty Value so the caller's
// own checks still run and fail on it.
const json::Value& ok_of(const HostRun& run, long long id) {
  // This is static so the reference handed back stays valid after the function returns.
  static const json::Value none;
  auto it = run.replies.find(id);
  if (it == run.replies.end() || it->second.find("ok") == nullptr) {
    ADD_FAILURE() << "no result for id " << id << "\n" << run.raw;
    return none;
  }
  return *it->second.find("ok");
}

// Gives the member's string, or a placeholder such as "<message not a text>" when the member is
// absent or not a string. Comparisons then fail with a readable value instead of dereferencing a
// null pointer.
std::string text_of(const json::Value& v, const char* key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : "<" + std::string(key) + " not a text>";
}

// Gets a loopback port with nothing listening on it. Binding with sin_port left zero by the
// value-initialised sockaddr_in lets the kernel choose a free port; getsockname reads that choice
// back, and the socket is closed before the number is returned.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // getsockname reports the port in network byte order, hence the ntohs.
  return ntohs(a.sin_port);
}

// Wraps a config object as {"config": ...}, the argument shape that test_database_connection and
// load_database_tables receive in these tests.
std::string test_args(const std::string& config) { return "{\"config\":" + config + "}"; }

// One peer is started for each server behaviour, and every case is sent in a single host run; the
// peers' recorded events are then checked after all replies are in.
TEST(SqlServerConnectionTest, AnswersWithTheVersionAndRefusesWhatIsNotSafe) {
  TdsPeer good(trusted_cert());
  TdsPeer self_signed({"--cert", tls_file("selfsigned.pem"), "--key", tls_file("selfsigned.key")});
  TdsPeer wrong_host({"--cert", tls_file("wronghost.pem"), "--key", tls_file("wronghost.key")});
  // This peer announces that it cannot encrypt, so the host must refuse before any login.
  TdsPeer cannot_encrypt({"--encryption", "not_sup"});
  // Per its case, this peer encrypts only the login, which the host must treat as a failure
  // because it requires full encryption.
  TdsPeer login_only(with({"--encryption", "off"}, trusted_cert()));
  // This peer insists on encryption; the host is still expected to succeed against it.
  TdsPeer insists(with({"--encryption", "req"}, trusted_cert()));
  // The refused port serves the cases expected to fail without a server: plain refusal, Windows
  // authentication and named pipes.
  const int refused = closed_port();
  const std::string opening = "SQL Server client connection failed to ";
  struct Case {
    const char* name;
    std::string host;
    int port;
    std::string extra;
    // Selects which of the three result shapes below is checked.
    bool success;
    std::string expected;  // the message, or the error's prefix before " at "
    std::string cause;     // the error's cause after the time stamp
  } cases[] = {
      {"test CA", "localhost", good.port(), "", true, version_text, ""},
      {"local machine", ".", good.port(), "", true, version_text, ""},
      {"address named by the certificate", "127.0.0.1", good.port(), "", true, version_text, ""},
      {"server requires encryption", "localhost", insists.port(), "", true, version_text, ""},
      {"capital W is a SQL login", "localhost", good.port(), ",\"auth_method\":\"Windows\"", true,
       version_text, ""},
      {"connection string ignored", "localhost", good.port(),
       ",\"use_connection_string\":true,\"connection_string\":\"Server=elsewhere;\"", true,
       version_text, ""},
      {"self-signed", "localhost", self_signed.port(), "", false,
       opening + target("localhost", self_signed.port()) + " method='tcp'",
       refused_certificate + "self-signed certificate"},
      {"self-signed trusted", "localhost", self_signed.port(), ",\"trust_server_certificate\":true",
       true, version_text, ""},
      {"certificate for another host", "localhost", wrong_host.port(), "", false,
       opening + target("localhost", wrong_host.port()) + " method='tcp'",
       refused_certificate + "hostname mismatch"},
      {"certificate for another address", "127.0.0.1", wrong_host.port(), "", false,
       opening + target("127.0.0.1", wrong_host.port()) + " method='tcp'",
       refused_certificate + "IP address mismatch"},
      {"server cannot encrypt", "localhost", cannot_encrypt.port(), "", false,
       opening + target("localhost", cannot_encrypt.port()) + " method='tcp'",
       "the server cannot encrypt the connection"},
      {"server encrypts the login only", "localhost", login_only.port(), "", false,
       opening + target("localhost", login_only.port()) + " method='tcp'",
       "the server does not encrypt the connection after the login, and an encrypted "
       "connection is required"},
      {"wrong password", "localhost", good.port(), "", false,
       opening + target("localhost", good.port()) + " method='tcp'",
       "Login failed for user 'dv_test'."},
      {"Windows authentication", "localhost", refused, ",\"auth_method\":\"windows\"", false,
       opening + target("localhost", refused) + " method='tcp'",
       "Windows integrated authentication needs the Windows security support provider and "
       "cannot be used on this platform; use a SQL login instead"},
      {"named pipe", "localhost", refused, ",\"connection_method\":\"named_pipes\"", false,
       "TCP connection failed to " + target("localhost", refused) + " method='named_pipes'",
       "named pipes ('\\\\.\\pipe\\MSSQL$SQLEXPRESS\\sql\\query') are a Windows transport and "
       "cannot be used on this platform; connect over TCP instead"},
      {"refused", "127.0.0.1", refused, "", false,
       "TCP connection failed to " + target("127.0.0.1", refused) + " method='tcp'",
       "connection refused"},
      {"no connection string", "localhost", good.port(), ",\"use_connection_string\":true", false,
       "", ""},
      {"time limit 0", "localhost", good.port(), ",\"connection_timeout\":0", false,
       "Connection timeout to " + target("localhost", good.port()), ""},
  };
  // All commands are built first and sent in one run. Ids start at 1 and follow the order of
  // cases, so the checking loop below resets id to pair each reply with its case.
  std::vector<std::string> lines;
  int id = 0;
  for (const auto& c : cases) {
    // The case is matched by its name, so renaming "wrong password" would silently make it send
    // the right password.
    const bool wrong = std::string(c.name) == "wrong password";
    // The extra text is appended inside the config, for example ",\"auth_method\":\"Windows\"".
    std::string config =
        sqlserver_config(c.host, c.port, c.extra, wrong ? "not-the-pw" : "dv_test_pw");
    lines.push_back(command(++id, "test_database_connection", test_args(config)));
  }
  HostRun run = run_host(lines);
  // The counter is reset so the second loop yields the same ids, 1 to 18, as the first.
  id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value& r = ok_of(run, ++id);
    ASSERT_TRUE(r.is_object());
    // find("success") is dereferenced directly; a reply without that member is not expected here.
    EXPECT_EQ(r.find("success")->as_bool(), c.success);
    // A success must carry the version message and a null error_details.
    if (c.success) {
      EXPECT_EQ(text_of(r, "message"), c.expected);
      EXPECT_TRUE(r.find("error_details")->is_null());
    } else if (c.expected.empty()) {
      EXPECT_EQ(text_of(r, "error_details"), "Connection string is required");
    } else {
      // Every other failure pairs the fixed message "Connection failed" with a stamped
      // error_details made of the case's prefix and cause.
      EXPECT_EQ(text_of(r, "message"), "Connection failed");
      expect_stamped(text_of(r, "error_details"), c.expected, c.cause);
    }
  }
  // Neither password may leak: the wrong one must not appear anywhere in the raw output, and the
  // right one must not appear on the console.
  EXPECT_EQ(run.raw.find("not-the-pw"), std::string::npos);
  EXPECT_EQ(run.console.find("dv_test_pw"), std::string::npos);

  // Every login the good peer accepted ran encrypted end to end.
  for (const auto& login : good.events("login")) {
    // Only the good peer's accepted logins are checked; each must report "full" encryption.
    if (login.find("ok")->as_bool()) {
      EXPECT_EQ(login.find("encryption")->as_string(), "full");
    }
  }
  // Only the case with trust_server_certificate may get as far as a login on the self-signed peer,
  // which makes exactly one.
  EXPECT_EQ(self_signed.events("login").size(), 1u);  // only the trusting test logged in
  // The wrong-host peer and the peer that cannot encrypt must see no login at all, so both
  // refusals happen before credentials are sent.
  EXPECT_TRUE(wrong_host.events("login").empty());
  EXPECT_TRUE(cannot_encrypt.events("login").empty());
  // Nothing but the session settings went out in clear.
  EXPECT_TRUE(login_only.batches().empty());
}

// Both peers stall at different stages under a one-second limit, and each stage must end in the
// same timeout error.
TEST(SqlServerConnectionTest, GivesUpWhenTheTimeLimitEnds) {
  // This peer lets the login finish but never answers a batch matching @@VERSION, so the timeout
  // must fire after connecting.
  TdsPeer batch_hangs(with({"--hang-on-batch", "--hang-pattern", "@@VERSION"}, trusted_cert()));
  // This peer never answers the pre-login, so the timeout must fire before any login.
  TdsPeer prelogin_hangs(with({"--hang-on-prelogin"}, trusted_cert()));
  const std::string limit = ",\"connection_timeout\":1";
  HostRun run = run_host({
      command(1, "test_database_connection",
              test_args(sqlserver_config("localhost", batch_hangs.port(), limit))),
      command(2, "test_database_connection",
              test_args(sqlserver_config("localhost", prelogin_hangs.port(), limit))),
  });
  struct Case {
    const char* name;
    long long id;
    int port;
  } cases[] = {{"version query unanswered", 1, batch_hangs.port()},
               {"pre-login unanswered", 2, prelogin_hangs.port()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value& r = ok_of(run, c.id);
    ASSERT_TRUE(r.is_object());
    EXPECT_FALSE(r.find("success")->as_bool());
    expect_stamped(text_of(r, "error_details"),
                   "Connection timeout to " + target("localhost", c.port), "");
    // connection_time_ms must fall between 1000 and 2500: the host waits out the one-second limit
    // but does not hang much beyond it at either stage.
    double ms = r.find("connection_time_ms")->to_f64();
    EXPECT_GE(ms, 1000);
    EXPECT_LT(ms, 2500);
  }
  // The only batch the first peer received is the version query, which confirms the wait was on
  // that query.
  EXPECT_EQ(batch_hangs.batches(), std::vector<std::string>{"SELECT @@VERSION"});
}

// The SQL Server Browser answers on UDP port 1434 of the host: each peer
// binds a loopback address of its own. Certificates name 127.0.0.1 only, so
// these logins trust any certificate.
TEST(SqlServerInstances, PortComesFromTheBrowserWithinASecond) {
  const std::string trust = ",\"trust_server_certificate\":true";
  {
    // Each peer gets its own loopback address so that its Browser can bind UDP port 1434 without
    // clashing with the others.
    const std::string addr = random_loopback();
    TdsPeer peer(
        with({"--bind", addr, "--browser", "1434", "--instance", "DVTEST"}, trusted_cert()), true);
    // The commands use the exact instance name, then a name padded with spaces around the address
    // and backslash in lowercase with port 1, then an instance the Browser does not announce.
    HostRun run = run_host({
        command(1, "test_database_connection",
                test_args(sqlserver_config(addr + "\\DVTEST", 1433, trust))),
        command(2, "load_database_tables",
                test_args(sqlserver_config(" " + addr + " \\ dvtest ", 1, trust))),
        command(3, "test_database_connection",
                test_args(sqlserver_config(addr + "\\OTHER", 1433, trust))),
    });
    // The first connection must reach the peer even though the config names port 1433; the port
    // comes from the Browser's answer.
    EXPECT_EQ(text_of(ok_of(run, 1), "message"), version_text);
    EXPECT_TRUE(ok_of(run, 2).find("success")->as_bool()) << run.raw;
    const json::Value& unknown = ok_of(run, 3);
    // An unknown instance gets no answer. The error keeps the name as given, addr\OTHER:1433, and
    // names the one-second Browser wait.
    expect_stamped(text_of(unknown, "error_details"),
                   "TCP connection failed to " + addr +
                       "\\OTHER:1433 db='dv_test' user='dv_test' method='tcp'",
                   "no answer from the SQL Server Browser at " + addr +
                       " for instance 'OTHER' within 1 second");
    // The wait for an unknown instance lasts between 1000 and 1500 ms.
    double ms = unknown.find("connection_time_ms")->to_f64();
    EXPECT_GE(ms, 1000);
    EXPECT_LT(ms, 1500);
    std::vector<std::string> asked;
    for (const auto& e : peer.events("browser")) {
      // Every Browser request the peer logged must carry request value 4.
      EXPECT_EQ(e.find("request")->to_f64(), 4);
      asked.push_back(e.find("instance")->as_string());
    }
    // Sorting makes the check independent of the order the requests arrived in. Byte order puts
    // the capitals first, so "DVTEST" and "OTHER" come before "dvtest".
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"DVTEST", "OTHER", "dvtest"}));
  }
  // The Browser either stays silent or replies with garbage. Silence costs the full second, while
  // garbage must fail within 500 ms.
  struct Case {
    const char* mode;
    std::string cause;  // after the Browser's address
    int min_ms, max_ms;
  } cases[] = {
      {"silent", " for instance 'DVTEST' within 1 second", 1000, 1500},
      {"garbage", "", 0, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string addr = random_loopback();
    TdsPeer peer(
        with({"--bind", addr, "--browser", "1434", "--browser-mode", c.mode}, trusted_cert()),
        true);
    HostRun run = run_host({command(1, "test_database_connection",
                                    test_args(sqlserver_config(addr + "\\DVTEST", 1433, trust)))});
    const json::Value& r = ok_of(run, 1);
    ASSERT_TRUE(r.is_object());
    // An empty cause selects the garbage message, which names the Browser address inside
    // parentheses; otherwise the silence message is built from the address and the case's cause.
    const std::string cause =
        c.cause.empty() ? "the SQL Server Browser's reply is not a server response (SQL Server "
                          "Browser at " +
                              addr + ")"
                        : "no answer from the SQL Server Browser at " + addr + c.cause;
    expect_stamped(text_of(r, "error_details"),
                   "TCP connection failed to " + addr +
                       "\\DVTEST:1433 db='dv_test' user='dv_test' method='tcp'",
                   cause);
    double ms = r.find("connection_time_ms")->to_f64();
    EXPECT_GE(ms, c.min_ms);
    EXPECT_LT(ms, c.max_ms);
    // With no usable Browser answer the host never reaches the TDS pre-login, so the peer logs
    // none.
    EXPECT_TRUE(peer.events("prelogin").empty());
  }
}

// Listings go through the one good peer. The first listing uses the default schema dbo, the second
// a schema containing a quote, and the third shows that pipe and connection-string settings are
// ignored.
TEST(SqlServerTables, ListsTheSchemaOfTheDescription) {
  TdsPeer peer(trusted_cert());
  auto args = [&](const std::string& extra) {
    return test_args(sqlserver_config("localhost", peer.port(), extra));
  };
  HostRun run = run_host({
      command(1, "load_database_tables", args("")),
      command(2, "load_database_tables", args(",\"schema\":\"O'Brien\"")),
      // Neither the pipe nor the connection string takes part in a listing.
      command(3, "load_database_tables",
              args(",\"schema\":\"sales\",\"connection_method\":\"named_pipes\","
                   "\"use_connection_string\":true")),
  });
  // Builds one expected table entry with its keys in the order the JSON writer emits them, and
  // with row_count always null.
  auto entry = [](const char* name, const char* schema, const char* type) {
    return std::string("{\"name\":\"") + name + "\",\"row_count\":null,\"schema\":\"" + schema +
           "\",\"table_type\":\"" + type + "\"}";
  };
  // The five dbo tables must come back in the order the server sent them, views included with
  // their own table_type.
  EXPECT_EQ(json::to_string(ok_of(run, 1)),
            "{\"error_details\":null,\"success\":true,\"tables\":[" +
                entry("all_types", "dbo", "BASE TABLE") + "," +
                entry("empty_table", "dbo", "BASE TABLE") + "," +
                entry("Patient Data", "dbo", "BASE TABLE") + "," +
                entry("patient_names", "dbo", "VIEW") + "," +
                entry("Patients", "dbo", "BASE TABLE") + "]}");
  EXPECT_EQ(json::to_string(ok_of(run, 2).find("tables")->as_array()),
            "[" + entry("accounts", "O'Brien", "BASE TABLE") + "]");
  EXPECT_EQ(json::to_string(ok_of(run, 3).find("tables")->as_array()),
            "[" + entry("orders", "sales", "BASE TABLE") + "]");
  // The three listings may reach the peer in any order, so both sides are compared sorted.
  auto sent = peer.batches();
  std::sort(sent.begin(), sent.end());
  const std::string select =
      "SELECT TABLE_NAME, TABLE_SCHEMA, TABLE_TYPE FROM INFORMATION_SCHEMA.TABLES WHERE "
      "TABLE_SCHEMA = ";
  // The schema is sent as an N'...' literal with each quote doubled, so O'Brien becomes
  // N'O''Brien'.
  EXPECT_EQ(sent, (std::vector<std::string>{select + "N'O''Brien' ORDER BY TABLE_NAME",
                                            select + "N'dbo' ORDER BY TABLE_NAME",
                                            select + "N'sales' ORDER BY TABLE_NAME"}));
}

// Places extra members after the config inside one object, so extra must be empty or begin with a
// comma.
std::string preview_args(const std::string& config, const std::string& extra) {
  return "{\"config\":" + config + extra + "}";
}

TEST(SqlServerPreview, RunsExactlyTheTableStatement) {
  TdsPeer peer(trusted_cert());
  const std::string table = ",\"tableName\":\"dbo.Patients\"";
  // The second command adds named_pipes and previewRows 2. Its success shows that the preview
  // ignores the connection method.
  HostRun run = run_host({
      command(1, "preview_database_data",
              preview_args(sqlserver_config("localhost", peer.port()), table)),
      command(2, "preview_database_data",
              preview_args(sqlserver_config("localhost", peer.port(),
                                            ",\"connection_method\":\"named_pipes\""),
                           table + ",\"previewRows\":2")),
  });
  // Without previewRows the statement is TOP 100. "dbo.Patients" is split at the dot and each part
  // bracketed, as [dbo].[Patients]. Rows keep SQL NULL as JSON null.
  EXPECT_EQ(json::to_string(ok_of(run, 1)),
            "{\"data\":{\"columns\":["
            "{\"name\":\"id\",\"nullable\":true,\"type\":\"integer\"},"
            "{\"name\":\"name\",\"nullable\":true,\"type\":\"string\"},"
            "{\"name\":\"born\",\"nullable\":true,\"type\":\"date\"},"
            "{\"name\":\"postcode\",\"nullable\":true,\"type\":\"string\"},"
            "{\"name\":\"score\",\"nullable\":true,\"type\":\"decimal\"},"
            "{\"name\":\"active\",\"nullable\":true,\"type\":\"boolean\"}],"
            "\"query_used\":\"SELECT TOP 100 * FROM [dbo].[Patients]\",\"rows\":["
            "{\"active\":true,\"born\":\"1815-12-10\",\"id\":1,\"name\":\"Ada Lovelace\","
            "\"postcode\":\"SW1A 1AA\",\"score\":98.5},"
            "{\"active\":false,\"born\":\"1912-06-23\",\"id\":2,\"name\":\"Alan Turing\","
            "\"postcode\":\"M13 9PL\",\"score\":87.25},"
            "{\"active\":null,\"born\":null,\"id\":3,\"name\":\"Grace O'Hara\",\"postcode\":null,"
            "\"score\":null}],\"total_rows\":3},\"error_details\":null,\"success\":true}");
  // previewRows 2 limits total_rows to 2.
  EXPECT_EQ(ok_of(run, 2).find("data")->find("total_rows")->to_f64(), 2);
  auto sent = peer.batches();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"SELECT TOP 100 * FROM [dbo].[Patients]",
                                            "SELECT TOP 2 * FROM [dbo].[Patients]"}));
}

// The four-row preview checks each column's type and cells. The full preview checks the
// sql_variant column across all 25 rows and the progress lines on the console.
TEST(SqlServerPreview, ConvertsEveryTdsType) {
  TdsPeer peer(trusted_cert());
  const std::string config = sqlserver_config("localhost", peer.port());
  HostRun run = run_host({
      command(1, "preview_database_data",
              preview_args(config, ",\"tableName\":\"all_types\",\"previewRows\":4")),
      command(2, "preview_database_data", preview_args(config, ",\"tableName\":\"all_types\"")),
  });
  // Rows 1 to 4 of the fixture: the extremes of every type, all NULL, and a
  // row of a few values. Long values are checked by length below.
  struct Case {
    const char* column;
    const char* type;
    // This is compared verbatim with the serialised cells, so number formatting such as 0.0 or e38
    // must match exactly.
    const char* values;  // the four cells as a JSON array
  } cases[] = {
      {"id", "integer", "[1,2,3,4]"},
      {"c_tinyint", "integer", "[200,0,null,null]"},
      {"c_smallint", "integer", "[-1234,-32768,null,null]"},
      {"c_int", "integer", "[123456789,-2147483648,null,5]"},
      {"c_bigint", "integer", "[9007199254740993,-9223372036854775808,null,null]"},
      {"c_tinyint_nn", "integer", "[7,255,0,0]"},
      {"c_smallint_nn", "integer", "[32000,32767,0,0]"},
      {"c_bigint_nn", "integer", "[-5,9223372036854775807,0,0]"},
      {"c_bit", "boolean", "[true,false,null,true]"},
      {"c_bit_nn", "boolean", "[false,true,false,false]"},
      {"c_real", "decimal", "[0.10000000149011612,-3.4028234663852886e38,null,null]"},
      {"c_float", "decimal", "[3.141592653589793,1.7976931348623157e308,null,0.5]"},
      {"c_real_nn", "decimal", "[2.5,1.1754943508222875e-38,0.0,0.0]"},
      {"c_float_nn", "decimal", "[-0.25,2.2250738585072014e-308,0.0,0.0]"},
      // money classifies as "string"; the data analysis then refines it.
      {"c_money", "decimal", "[12.34,-922337203685477.6,null,null]"},
      {"c_smallmoney", "decimal", "[-3.5,-214748.3648,null,null]"},
      {"c_money_nn", "decimal", "[922337203685477.6,0.0,0.0,0.0]"},
      {"c_smallmoney_nn", "decimal", "[214748.3647,0.0001,0.0,0.0]"},
      {"c_smalldatetime", "datetime",
       "[\"2024-01-31 13:45:00\",\"2079-06-06 23:59:00\",null,null]"},
      {"c_datetime", "datetime", "[\"2024-01-31 13:45:12\",\"9999-12-31 23:59:59\",null,null]"},
      {"c_smalldatetime_nn", "datetime",
       "[\"1900-01-01 00:00:00\",\"1900-01-01 00:01:00\",\"2000-02-29 00:00:00\","
       "\"2000-02-29 00:00:00\"]"},
      {"c_datetime_nn", "datetime",
       "[\"1899-12-31 12:00:00\",\"1753-01-01 00:00:00\",\"2000-02-29 23:59:59\","
       "\"2000-02-29 23:59:59\"]"},
      {"c_date", "date", "[\"2024-01-31\",\"0001-01-01\",null,\"2024-02-29\"]"},
      {"c_time_0", "time", "[\"08:30:15\",\"00:00:00\",null,null]"},
      {"c_time_4", "time", "[\"08:30:15\",\"12:00:00\",null,null]"},
      {"c_time_7", "time", "[\"23:59:59\",\"00:00:00\",null,null]"},
      {"c_datetime2_0", "datetime", "[\"2024-01-31 13:45:12\",\"0001-01-01 00:00:00\",null,null]"},
      {"c_datetime2_3", "datetime", "[\"2024-01-31 13:45:12\",\"9999-12-31 23:59:59\",null,null]"},
      {"c_datetime2_7", "datetime",
       "[\"2024-01-31 13:45:12\",\"9999-12-31 23:59:59\",null,\"2024-02-29 00:00:00\"]"},
      {"c_datetimeoffset_0", "datetime",
       "[\"2024-01-01 02:00:00 +05:30\",\"0001-01-01 14:00:00 +14:00\",null,null]"},
      {"c_datetimeoffset_7", "datetime",
       "[\"2024-06-30 23:59:59 -08:00\",\"9999-12-31 09:59:59 -14:00\",null,null]"},
      {"c_decimal_9_2", "decimal", "[\"1234567.89\",\"-9999999.99\",null,null]"},
      {"c_decimal_18_4", "decimal",
       "[\"-12345678901234.5678\",\"99999999999999.9999\",null,\"0.0000\"]"},
      {"c_numeric_28_6", "decimal", "[\"1234567890123456789012.345678\",\"-0.000001\",null,null]"},
      {"c_decimal_38_10", "decimal",
       "[\"1234567890123456789012345678.0123456789\",\"-9999999999999999999999999999.9999999999\","
       "null,null]"},
      {"c_uniqueidentifier", "string",
       "[\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"01234567-89AB-CDEF-0123-456789ABCDEF\",null,"
       "null]"},
      {"c_char", "string", "[\"abc       \",\"          \",null,null]"},
      {"c_varchar", "string", "[\"café latte\",\"\",null,\"only some values\"]"},
      {"c_varchar_cyrillic", "string", "[\"Привет, мир\",\"ёЁ\",null,null]"},
      {"c_nchar", "string", "[\"日本        \",\"          \",null,null]"},
      {"c_nvarchar", "string", "[\"naïve 😀 ünïcödé\",\"\",null,null]"},
      {"c_text", "string", "[\"plain text value\",\"\",null,null]"},
      {"c_ntext", "string", "[\"ntext – ŵ ✓\",\"\",null,null]"},
      {"c_image", "string", "[\"0x89504E470D0A1A0A\",\"0x\",null,null]"},
      {"c_xml", "string",
       "[\"<root><item id=\\\"1\\\">x &amp; y</item></root>\",\"<e/>\",null,null]"},
      // SSVariant classifies as "string"; the data analysis then refines it.
      {"c_variant", "decimal", "[42,\"variant text\",null,null]"},
      {"c_binary", "binary", "[\"0x0102000000000000\",\"0x0000000000000000\",null,null]"},
      {"c_varbinary", "string", "[\"0xDEADBEEF\",\"0x\",null,null]"},
  };
  // Everything below depends on this reply, so a failed preview stops the test here with the raw
  // output.
  const json::Value& four = ok_of(run, 1);
  ASSERT_TRUE(four.find("success") && four.find("success")->as_bool()) << run.raw;
  const json::Value& data = *four.find("data");
  // An unqualified table name is bracketed on its own.
  EXPECT_EQ(data.find("query_used")->as_string(), "SELECT TOP 4 * FROM [all_types]");
  const auto& rows = data.find("rows")->as_array();
  ASSERT_EQ(rows.size(), 4u);
  // The map is keyed by column name. operator[] on a column the reply lacks yields "", so the type
  // check fails instead of crashing.
  std::map<std::string, std::string> types;
  for (const auto& c : data.find("columns")->as_array()) {
    types[c.find("name")->as_string()] = c.find("type")->as_string();
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(types[c.column], c.type);
    json::Array cells;
    // Gathers one column's cell from each of the four rows, in row order, for a single comparison.
    for (const auto& row : rows) cells.push_back(*row.find(c.column));
    EXPECT_EQ(json::to_string(json::Value(cells)), c.values);
  }
  const json::Value& first = rows[0];
  // The varchar(max) cell must be 16 × 600 = 9600 bytes long.
  EXPECT_EQ(first.find("c_varchar_max")->as_string().size(), 16u * 600);
  // The nvarchar(max) cell must equal 1500 repetitions of the text, with its multi-byte characters
  // intact.
  EXPECT_EQ(first.find("c_nvarchar_max")->as_string(), [] {
    std::string s;
    for (int i = 0; i < 1500; ++i) s += "Grüße 😀 ";
    return s;
  }());
  // The varbinary(max) cell is "0x" plus two hex digits for each of its 4 × 2500 = 10000 bytes,
  // giving 20002 characters in all.
  EXPECT_EQ(first.find("c_varbinary_max")->as_string().size(), 2u + 2 * 4 * 2500);
  EXPECT_EQ(types["c_varbinary_max"], "string");

  // sql_variant: the base type changes from row to row; text, int, bigint,
  // float and bit are read, every other base type gives null.
  const json::Value& all = *ok_of(run, 2).find("data");
  json::Array variants;
  // One sql_variant cell is taken from each of the 25 rows, in row order.
  for (const auto& row : all.find("rows")->as_array()) variants.push_back(*row.find("c_variant"));
  EXPECT_EQ(json::to_string(json::Value(variants)),
            "[42,\"variant text\",null,null,9007199254740993,2.5,true,null,null,null,null,null,"
            "null,null,null,null,null,null,null,null,\"café\",\"ab   \",\"日本  \",null,null]");

  // 25 rows: progress every tenth row.
  EXPECT_EQ(all.find("total_rows")->to_f64(), 25);
  // Progress is printed at rows 0, 10 and 20, followed by a closing count line.
  for (const char* line : {"Processing row 0/25\n", "Processing row 10/25\n",
                           "Processing row 20/25\n", "Got 25 rows from SQL Server\n"}) {
    EXPECT_NE(run.console.find(line), std::string::npos) << line;
  }
  // No progress line may go past the row count.
  EXPECT_EQ(run.console.find("Processing row 30/25"), std::string::npos);
}

TEST(SqlServerPreview, CustomQueriesRunInATransactionAlwaysRolledBack) {
  TdsPeer peer(trusted_cert());
  const std::string config = sqlserver_config("localhost", peer.port());
  // The query has a leading space and a trailing ";;". The wrapped statement shows both were
  // stripped before it became a subquery.
  HostRun run = run_host({
      command(1, "preview_database_data",
              preview_args(config,
                           ",\"query\":\" SELECT name FROM Patients WHERE id = 1;; \","
                           "\"tableName\":\"dbo.Patients\"")),
  });
  const json::Value& r = ok_of(run, 1);
  // The custom query is wrapped as a subquery under TOP 100, and only its own column comes back.
  EXPECT_EQ(json::to_string(*r.find("data")),
            "{\"columns\":[{\"name\":\"name\",\"nullable\":true,\"type\":\"string\"}],"
            "\"query_used\":\"SELECT TOP 100 * FROM (SELECT name FROM Patients WHERE id = 1) AS "
            "subquery\",\"rows\":[{\"name\":\"Ada Lovelace\"}],\"total_rows\":1}");
  HostRun failing = run_host({command(2, "preview_database_data",
                                      preview_args(config, ",\"query\":\"SELECT * FROM nope\""))});
  // A server error on the query is reported with the server's text after "Query failed: ".
  EXPECT_EQ(text_of(ok_of(failing, 2), "error_details"),
            "Query failed: Invalid object name 'nope'.");
  // One row of three: the rest of the reply is cancelled by ATTENTION, and
  // the rollback after it still gets its own answer.
  EXPECT_TRUE(peer.events("attention").empty());
  // A limit of one row on a three-row query makes the host cancel the rest of the reply.
  HostRun cut = run_host({command(3, "preview_database_data",
                                  preview_args(config,
                                               ",\"query\":\"SELECT name FROM Patients\","
                                               "\"previewRows\":1"))});
  EXPECT_EQ(json::to_string(*ok_of(cut, 3).find("data")->find("rows")),
            "[{\"name\":\"Ada Lovelace\"}]");
  // Exactly one cancellation reached the peer, from the cut run only.
  EXPECT_EQ(peer.events("attention").size(), 1u);
  // An error after the first row fails the read; the connection still
  // takes the rollback.
  HostRun midway =
      run_host({command(4, "preview_database_data",
                        preview_args(config, ",\"query\":\"SELECT n FROM dv_divide_by_zero\""))});
  EXPECT_EQ(text_of(ok_of(midway, 4), "error_details"),
            "Failed to get result set: Divide by zero error encountered.");
  // The peer's batches are not sorted because the runs are sequential. Each of the four queries
  // sits between BEGIN TRANSACTION and ROLLBACK TRANSACTION, including the two that failed.
  EXPECT_EQ(peer.batches(),
            (std::vector<std::string>{
                "BEGIN TRANSACTION",
                "SELECT TOP 100 * FROM (SELECT name FROM Patients WHERE id = 1) AS subquery",
                "ROLLBACK TRANSACTION", "BEGIN TRANSACTION",
                "SELECT TOP 100 * FROM (SELECT * FROM nope) AS subquery", "ROLLBACK TRANSACTION",
                "BEGIN TRANSACTION", "SELECT TOP 1 * FROM (SELECT name FROM Patients) AS subquery",
                "ROLLBACK TRANSACTION", "BEGIN TRANSACTION",
                "SELECT TOP 100 * FROM (SELECT n FROM dv_divide_by_zero) AS subquery",
                "ROLLBACK TRANSACTION"}));
  // The two batch errors come from the unknown object and the division by zero.
  EXPECT_EQ(peer.events("batch_error").size(), 2u);
}

TEST(SqlServerPreview, ReportsEachFailureInItsResult) {
  TdsPeer peer(trusted_cert());
  // This peer closes the connection after sending one row of a result.
  TdsPeer cut(with({"--close-mid-result", "--close-after-rows", "1"}, trusted_cert()));
  const std::string config = sqlserver_config("localhost", peer.port());
  // Each case's args are a full preview argument object; the error and data fields choose how its
  // reply is checked below.
  struct Case {
    const char* name;
    std::string args;
    std::string error;  // empty: success
    std::string data;   // the data on success
  } cases[] = {
      {"no rows asked", preview_args(config, ",\"tableName\":\"Patients\",\"previewRows\":0"), "",
       "{\"columns\":[],\"query_used\":\"SELECT TOP 0 * FROM [Patients]\",\"rows\":[],"
       "\"total_rows\":0}"},
      {"empty table", preview_args(config, ",\"tableName\":\"empty_table\""), "",
       "{\"columns\":[],\"query_used\":\"SELECT TOP 100 * FROM [empty_table]\",\"rows\":[],"
       "\"total_rows\":0}"},
      {"blank table name", preview_args(config, ",\"tableName\":\"   \""), "Empty SQL identifier",
       ""},
      {"two statements", preview_args(config, ",\"query\":\"SELECT 1; SELECT 2\""),
       "Custom query must be a single statement (no ';').", ""},
      {"neither", preview_args(config, ""), "Either table_name or query must be provided", ""},
      {"unknown table", preview_args(config, ",\"tableName\":\"dbo.nope\""),
       "Query failed: Invalid object name 'dbo.nope'.", ""},
      {"cut short",
       preview_args(sqlserver_config("localhost", cut.port()), ",\"tableName\":\"Patients\""),
       "Failed to get result set: ", ""},
  };
  std::vector<std::string> lines;
  int id = 0;
  // Ids follow the order of cases, starting at 1, and the checking loop recomputes them after
  // resetting id.
  for (const auto& c : cases) lines.push_back(command(++id, "preview_database_data", c.args));
  HostRun run = run_host(lines);
  id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value& r = ok_of(run, ++id);
    ASSERT_TRUE(r.is_object());
    if (c.error.empty()) {
      EXPECT_EQ(json::to_string(*r.find("data")), c.data);
    } else if (c.error.back() == ' ') {
      // The error must begin with the expected prefix, and a failed preview carries null data.
      EXPECT_EQ(text_of(r, "error_details").rfind(c.error, 0), 0u) << text_of(r, "error_details");
      EXPECT_TRUE(r.find("data")->is_null());
    } else {
      EXPECT_EQ(text_of(r, "error_details"), c.error);
      EXPECT_TRUE(r.find("data")->is_null());
    }
  }
  // The texts that need no server still come after connecting.
  EXPECT_EQ(peer.events("login").size(), 6u);
}

TEST(SqlServerPreview, NamesTheLoginFailureOfThePreview) {
  TdsPeer peer(trusted_cert());
  // The fifth argument names a database the peer refuses, so the login fails only for the preview.
  HostRun run = run_host({command(
      1, "preview_database_data",
      preview_args(sqlserver_config("localhost", peer.port(), "", "dv_test_pw", "elsewhere"),
                   ",\"tableName\":\"Patients\""))});
  // Both server messages are joined with "; " after the stamp, and the prefix names the database
  // that was requested.
  expect_stamped(text_of(ok_of(run, 1), "error_details"),
                 "Failed to establish SQL Server connection to localhost:" +
                     std::to_string(peer.port()) + " db='elsewhere' user='dv_test' method='tcp'",
                 "Cannot open database \"elsewhere\" requested by the login. The login failed.; "
                 "Login failed for user 'dv_test'.");
}

}  // namespace
}  // namespace dv::db
