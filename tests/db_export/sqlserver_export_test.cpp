// Database exports from SQL Server, through the headless host against the
// TDS test peer: 45,000 rows in both formats with their events, every
// column type as its text, columns found by exact names, the statements the
// peer received, connections, and failures that leave no file.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "../db/tds_support.h"
#include "db_export_test_support.h"
#include "model/json/writer.h"

namespace dv::test {
namespace {

namespace fs = std::filesystem;
using db::testing::TdsPeer;
using db::testing::tls_file;
using db::testing::trusted_cert;
using db::testing::with;

// dbo.visits in the peer's catalog gets this many rows, enough for two full batches of 20000 and a
// shorter third.
constexpr int visit_rows = 45000;

// Row i of dbo.visits: id, label, and a date that is NULL in every tenth row.
std::string visit_date(int i) {
  if (i % 10 == 0) return "";
  char date[16];
  // Month is 1 + i % 12 and day 1 + i % 28, so row 1 is 2024-02-02 and row 9 is 2024-10-10.
  std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + i % 12, 1 + i % 28);
  return date;
}

// A catalog file for the peer with dbo.visits of visit_rows rows.
std::string visits_catalog(const TempDir& dir) {
  // Each row is a JSON array [id, label, date], with JSON null for a missing date.
  std::string rows;
  for (int i = 1; i <= visit_rows; ++i) {
    if (i > 1) rows += ",";
    std::string date = visit_date(i);
    rows += "[" + std::to_string(i) + ",\"visit " + std::to_string(i) + "\"," +
            (date.empty() ? "null" : "\"" + date + "\"") + "]";
  }
  std::string path = dir.file("visits.json");
  // The catalog declares the schema, the table name, typed columns with id NOT NULL, and the rows,
  // in the form the peer reads through --catalog.
  write_file(path, R"j({"tables":[{"schema":"dbo","name":"visits","columns":[)j"
                   R"j({"name":"id","type":"int","nullable":false},)j"
                   R"j({"name":"label","type":"nvarchar(20)"},{"name":"seen","type":"date"}],)j"
                   R"j("rows":[)j" +
                       rows + "]}]}");
  return path;
}

// Builds connection settings for the TDS peer on localhost at the given port, with its fixed
// login. Each member of the JSON object extra replaces or adds one setting.
json::Value sqlserver_source(int port, std::string_view extra = "{}") {
  json::Object o{{"db_type", json::Value("sqlserver")},
                 {"host", json::Value("localhost")},
                 {"port", json::Value(static_cast<std::uint64_t>(port))},
                 {"database", json::Value("dv_test")},
                 {"username", json::Value("dv_test")},
                 {"password", json::Value("dv_test_pw")},
                 {"use_connection_string", json::Value(false)}};
  auto members = json::parse(extra);
  for (auto& [k, v] : members->as_object()) o.insert_or_assign(k, v);
  return json::Value(std::move(o));
}

// One export through the host, which validates the peer's certificate
// against the test CA.
struct SqlServerRun {
  // The export's parsed result, the progress events the host sent, and the host's stderr.
  ExportResult result;
  std::vector<std::string> events;
  std::string console;
};

// Runs the host with one streaming_database_export request with id 1. SSL_CERT_FILE points at the
// test CA so the peer's certificate verifies. A reply with no ok member, or a result that does not
// parse, records a test failure and returns an otherwise empty run.
SqlServerRun export_through_host(const json::Value& request) {
  HostOptions options;
  options.env["SSL_CERT_FILE"] = tls_file("ca.pem");
  HostRun run = run_host({export_request(1, "streaming_database_export", request)}, options);
  SqlServerRun out;
  const json::Value& r = reply(run, 1);
  const json::Value* ok = r.find("ok");
  if (ok == nullptr) {
    ADD_FAILURE() << json::to_string(r);
    return out;
  }
  auto result = json::from_value<ExportResult>(*ok);
  if (!result) {
    ADD_FAILURE() << result.error();
    return out;
  }
  out.result = std::move(*result);
  out.events = run.events;
  // The host's stderr carries the export's console lines, which the tests search.
  out.console = run.err;
  return out;
}

// Inserts the export_format member before the last character, which must be the closing brace of
// an object with at least one member: {"table_name":"t"} becomes
// {"table_name":"t","export_format":"csv"}.
std::string with_format(const char* format, std::string members) {
  members.insert(members.size() - 1, std::string(R"(,"export_format":")") + format + "\"");
  return members;
}

TEST(SqlServerExport, FortyFiveThousandRowsInBothFormats) {
  TempDir dir;
  // The peer uses the trusted certificate and serves the visits catalog.
  TdsPeer peer(with(trusted_cert(), {"--catalog", visits_catalog(dir)}));
  std::vector<json::Value> rules = {rule("id", R"({"column_type":"integer"})"), rule("label"),
                                    rule("seen", R"({"column_type":"date"})")};
  struct Case {
    const char* format;
    const char* of_total;
    std::string first_line;
    std::string tenth_line;
  } cases[] = {
      {"ndjson", "", R"({"id":1,"label":"visit 1","seen":"2024-02-02T00:00:00Z"})",
       R"({"id":10,"label":"visit 10"})"},
      {"csv", " of 45000", "id,label,seen", "9,visit 9,2024-10-10T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::string out = dir.file(std::string("out.") + c.format);
    auto run = export_through_host(
        export_request(sqlserver_source(peer.port()), out, rules,
                       with_format(c.format, R"({"table_name":"dbo.visits"})")));
    ASSERT_TRUE(run.result.success) << run.result.message;
    EXPECT_EQ(run.result.total_rows_processed, 45000u);
    std::string of = c.of_total;
    // CSV processing messages name the total; NDJSON ones do not.
    EXPECT_EQ(run.events,
              (std::vector<std::string>{
                  progress(0, 0, "Connecting to database...", 0.0),
                  progress(0, 45000, "Starting row stream...", 0.0),
                  progress(20000, 45000, "Processing row 20000" + of, 20000.0 / 45000 * 100),
                  progress(40000, 45000, "Processing row 40000" + of, 40000.0 / 45000 * 100),
                  progress(45000, 45000, "Export completed", 100.0)}));
    auto lines = file_lines(out);
    const bool csv = !of.empty();
    ASSERT_EQ(lines.size(), 45000u + (csv ? 1 : 0));
    EXPECT_EQ(lines[0], c.first_line);
    EXPECT_EQ(lines[9], c.tenth_line);
    // Both formats build their column mapping from the result's metadata. The count query and the
    // processed-rows line appear on the console only for CSV.
    EXPECT_NE(run.console.find("📊 Column mapping built from metadata: 3 columns\n"),
              std::string::npos);
    for (const char* line :
         {"📊 Counting rows with: SELECT COUNT(*) as row_count FROM (SELECT * FROM "
          "[dbo].[visits]) AS _count_query\n",
          "📊 ✅ Processed 45000 rows from SQL Server to CSV\n"}) {
      EXPECT_EQ(run.console.find(line) != std::string::npos, csv) << line;
    }
  }
  const std::string count =
      "SELECT COUNT(*) as row_count FROM (SELECT * FROM [dbo].[visits]) AS _count_query";
  const std::string rows = "SELECT * FROM [dbo].[visits]";
  // Each of the two runs sends the count and then the table's rows, with no transaction around
  // them.
  EXPECT_EQ(peer.batches(), (std::vector<std::string>{count, rows, count, rows}));
}

// Every type the client reads has a text (tinyint, decimal, datetimeoffset
// and binary values too); the same texts become typed JSON values by the
// rules' column types.
TEST(SqlServerExport, EveryTypeAsItsText) {
  TempDir dir;
  TdsPeer peer(trusted_cert());
  // Each column is read from dbo.all_types, with a rule whose column type turns its text into a
  // typed JSON value.
  struct Column {
    const char* name;
    const char* column_type;
  } columns[] = {
      {"c_tinyint", "integer"},      {"c_smallint", "integer"},
      {"c_int", "integer"},          {"c_bigint", "integer"},
      {"c_tinyint_nn", "integer"},   {"c_bit", "boolean"},
      {"c_real", "decimal"},         {"c_float", "decimal"},
      {"c_money", "decimal"},        {"c_smallmoney_nn", "string"},
      {"c_smalldatetime", "string"}, {"c_datetime", "datetime"},
      {"c_datetime2_7", "datetime"}, {"c_date", "date"},
      {"c_time_7", "string"},        {"c_datetimeoffset_0", "datetime"},
      {"c_decimal_38_10", "string"}, {"c_uniqueidentifier", "uuid"},
      {"c_char", "string"},          {"c_varchar_cyrillic", "string"},
      {"c_nvarchar", "string"},      {"c_ntext", "string"},
      {"c_xml", "string"},           {"c_binary", "string"},
      {"c_varbinary", "string"},
  };
  std::vector<json::Value> rules;
  std::string select = "SELECT ";
  for (const auto& c : columns) {
    rules.push_back(rule(c.name, std::string(R"({"column_type":")") + c.column_type + "\"}"));
    // "SELECT " is 7 characters, so the separator comes before every name except the first.
    if (select.size() > 7) select += ", ";
    select += c.name;
  }
  select += " FROM dbo.all_types WHERE id <= 3";
  // The query goes into the request as a quoted JSON string.
  const std::string request = "{\"query\":" + db::testing::quoted(select) + "}";

  // CSV keeps each text as the client reads it: datetimeoffset with its offset, char padded,
  // binary as 0x hex, and XML quotes doubled for CSV. The second row holds the types' extremes,
  // such as the largest float as 17976931348623157 followed by 292 zeros. The third row is NULL
  // except for the two NOT NULL columns, which are 0.
  const std::string csv =
      "c_tinyint,c_smallint,c_int,c_bigint,c_tinyint_nn,c_bit,c_real,c_float,c_money,"
      "c_smallmoney_nn,c_smalldatetime,c_datetime,c_datetime2_7,c_date,c_time_7,"
      "c_datetimeoffset_0,c_decimal_38_10,c_uniqueidentifier,c_char,c_varchar_cyrillic,"
      "c_nvarchar,c_ntext,c_xml,c_binary,c_varbinary\n"
      "200,-1234,123456789,9007199254740993,7,true,0.1,3.141592653589793,12.34,214748.3647,"
      "2024-01-31T13:45:00Z,2024-01-31T13:45:12Z,2024-01-31T13:45:12Z,2024-01-31T00:00:00Z,"
      "1900-01-01T23:59:59Z,2024-01-01T02:00:00+05:30,1234567890123456789012345678.0123456789,"
      "6F9619FF-8B86-D011-B42D-00C04FC964FF,abc       ,\"Привет, мир\",naïve 😀 ünïcödé,"
      "ntext – ŵ ✓,\"<root><item id=\"\"1\"\">x &amp; y</item></root>\",0x0102000000000000,"
      "0xDEADBEEF\n"
      "0,-32768,-2147483648,-9223372036854775808,255,false,-"
      "340282350000000000000000000000000000000,"
      "17976931348623157" +
      std::string(292, '0') +
      ",-922337203685477.5808,0.0001,2079-06-06T23:59:00Z,"
      "9999-12-31T23:59:59Z,9999-12-31T23:59:59Z,0001-01-01T00:00:00Z,1900-01-01T00:00:00Z,"
      "0001-01-01T14:00:00+14:00,-9999999999999999999999999999.9999999999,"
      "01234567-89AB-CDEF-0123-456789ABCDEF,          ,ёЁ,,,<e/>,0x0000000000000000,0x\n"
      ",,,,0,,,,,0,,,,,,,,,,,,,,,\n";
  // Only the first NDJSON line is compared whole. The datetime rule turns
  // 2024-01-01T02:00:00+05:30 into UTC, five and a half hours earlier: 2023-12-31T20:30:00Z. The
  // string rule keeps all 38 digits of the decimal, and 9007199254740993, which a double cannot
  // hold exactly, stays exact as an integer.
  const std::string ndjson =
      R"({"c_bigint":9007199254740993,"c_binary":"0x0102000000000000","c_bit":true,)"
      R"("c_char":"abc       ","c_date":"2024-01-31T00:00:00Z","c_datetime":"2024-01-31T13:45:12Z",)"
      R"("c_datetime2_7":"2024-01-31T13:45:12Z","c_datetimeoffset_0":"2023-12-31T20:30:00Z",)"
      R"("c_decimal_38_10":"1234567890123456789012345678.0123456789","c_float":3.141592653589793,)"
      R"("c_int":123456789,"c_money":12.34,"c_ntext":"ntext – ŵ ✓","c_nvarchar":"naïve 😀 ünïcödé",)"
      R"("c_real":0.1,"c_smalldatetime":"2024-01-31T13:45:00Z","c_smallint":-1234,)"
      R"("c_smallmoney_nn":"214748.3647","c_time_7":"1900-01-01T23:59:59Z","c_tinyint":200,)"
      R"("c_tinyint_nn":7,"c_uniqueidentifier":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
      R"("c_varbinary":"0xDEADBEEF","c_varchar_cyrillic":"Привет, мир",)"
      R"("c_xml":"<root><item id=\"1\">x &amp; y</item></root>"})"
      "\n";
  struct Case {
    const char* format;
    std::string expected;  // NDJSON: the first line
  } cases[] = {{"csv", csv}, {"ndjson", ndjson}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::string out = dir.file("out");
    auto run = export_through_host(
        export_request(sqlserver_source(peer.port()), out, rules, with_format(c.format, request)));
    ASSERT_TRUE(run.result.success) << run.result.message;
    EXPECT_EQ(run.result.total_rows_processed, 3u);
    std::string got = read_file(out);
    if (std::string(c.format) == "ndjson") {
      auto lines = split_lines(got);
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[0] + "\n", c.expected);
      // NULL and the empty text leave their keys out; a NOT NULL 0 stays.
      EXPECT_EQ(lines[2], R"({"c_smallmoney_nn":"0","c_tinyint_nn":0})");
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }

  // A sql_variant cell is written as its base type's value.
  std::string out = dir.file("variant.csv");
  // include_headers false leaves the header line out, and row 3's NULL becomes an empty field.
  auto run = export_through_host(export_request(
      sqlserver_source(peer.port()), out, {rule("id"), rule("c_variant")},
      R"({"table_name":"all_types","export_format":"csv","include_headers":false})"));
  ASSERT_TRUE(run.result.success) << run.result.message;
  EXPECT_EQ(read_file(out),
            "1,42\n2,variant text\n3,\n4,-12.50\n10,9007199254740993\n11,2.5\n12,true\n13,255\n"
            "14,-2\n15,0.75\n16,12.34\n17,-1.25\n18,2024-01-31T13:45:12Z\n"
            "19,2024-01-31T13:45:00Z\n20,2024-01-31T00:00:00Z\n21,1900-01-01T08:30:15Z\n"
            "22,2024-01-31T13:45:12Z\n23,2024-01-31T13:45:12+01:00\n24,12345\n"
            "25,6F9619FF-8B86-D011-B42D-00C04FC964FF\n26,café\n27,ab   \n28,日本  \n29,0xCAFE\n"
            "30,0x01000000\n");
}

TEST(SqlServerExport, ColumnsByExactNameWithTheirProtection) {
  TempDir dir;
  TdsPeer peer(trusted_cert());
  // "Name" differs from the column "name" only in case: no match.
  std::vector<json::Value> rules = {
      rule("id", R"({"column_type":"integer"})"),
      rule("Name"),
      rule("name", R"({"should_anonymize":true,"anon_pattern":"generic"})"),
      rule("postcode", R"({"should_anonymize":true,"anon_pattern":"postcode"})"),
      rule("born", R"({"column_type":"date"})"),
      rule("score", R"({"column_type":"decimal"})"),
      rule("active", R"({"column_type":"boolean"})"),
  };
  // NDJSON keys are sorted, and row 3, with NULLs elsewhere, keeps only id and name. CSV puts the
  // columns in rule order but moves the anonymised name and postcode last. Name, which matches
  // nothing, stays empty. The generic pattern keeps the first three letters and then asterisks,
  // and the postcode keeps its first part.
  struct Case {
    const char* format;
    std::string expected;
  } cases[] = {
      {"ndjson", R"({"active":true,"born":"1815-12-10T00:00:00Z","id":1,"name":"Ada*********",)"
                 R"("postcode":"SW1A","score":98.5})"
                 "\n"
                 R"({"active":false,"born":"1912-06-23T00:00:00Z","id":2,"name":"Ala********",)"
                 R"("postcode":"M13","score":87.25})"
                 "\n"
                 R"({"id":3,"name":"Gra*********"})"
                 "\n"},
      {"csv",
       "id,Name,born,score,active,name,postcode\n"
       "1,,1815-12-10T00:00:00Z,98.5,true,Ada*********,SW1A\n"
       "2,,1912-06-23T00:00:00Z,87.25,false,Ala********,M13\n"
       "3,,,,,Gra*********,\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::string out = dir.file("out");
    auto run = export_through_host(
        export_request(sqlserver_source(peer.port()), out, rules,
                       with_format(c.format, R"({"table_name":"dbo.Patients"})")));
    ASSERT_TRUE(run.result.success) << run.result.message;
    EXPECT_EQ(read_file(out), c.expected);
    // No rule pseudonymises, so no key is wrapped.
    EXPECT_FALSE(run.result.encryption_key_info.has_value());
  }

  // Rules that all miss still give every row, as an empty object.
  std::string out = dir.file("missing.ndjson");
  // dbo.Patient Data has two rows here and no Email column.
  auto run = export_through_host(export_request(sqlserver_source(peer.port()), out, {rule("Email")},
                                                R"({"table_name":"dbo.Patient Data"})"));
  ASSERT_TRUE(run.result.success) << run.result.message;
  EXPECT_EQ(read_file(out), "{}\n{}\n");
}

TEST(SqlServerExport, StatementsTheServerReceives) {
  TempDir dir;
  TdsPeer peer(trusted_cert());
  const std::string count_of = "SELECT COUNT(*) as row_count FROM (";
  // Each case lists, in order, the statements the peer must receive in that run. Table sources
  // send only the count and the select. Custom queries wrap them in BEGIN and ROLLBACK
  // TRANSACTION, even when counting fails. Sources refused before running send nothing.
  struct Case {
    const char* name;
    std::string request;
    std::string message;  // empty: success
    std::vector<std::string> batches;
  } cases[] = {
      {"table name with a blank",
       R"({"table_name":" dbo.Patient Data "})",
       "",
       {count_of + "SELECT * FROM [dbo].[Patient Data]) AS _count_query",
        "SELECT * FROM [dbo].[Patient Data]"}},
      // The query wins over the table, read without its blanks and ";";
      // custom queries run inside a transaction that is rolled back.
      {"custom query",
       R"({"query":"  SELECT id FROM dbo.Patients ;; ","table_name":"sales.orders"})",
       "",
       {"BEGIN TRANSACTION", count_of + "SELECT id FROM dbo.Patients) AS _count_query",
        "SELECT id FROM dbo.Patients", "ROLLBACK TRANSACTION"}},
      {"refused in the count's derived table",
       R"({"query":"SELECT id FROM dbo.Patients ORDER BY id"})",
       "Database streaming failed: Count query failed: The ORDER BY clause is invalid in views, "
       "inline functions, derived tables, subqueries, and common table expressions, unless TOP, "
       "OFFSET or FOR XML is also specified.",
       {"BEGIN TRANSACTION", count_of + "SELECT id FROM dbo.Patients ORDER BY id) AS _count_query",
        "ROLLBACK TRANSACTION"}},
      {"unknown table",
       R"({"table_name":"nope"})",
       "Database streaming failed: Count query failed: Invalid object name 'nope'.",
       {count_of + "SELECT * FROM [nope]) AS _count_query"}},
      {"two statements",
       R"({"query":"SELECT 1 AS id; SELECT 2 AS id"})",
       "Database streaming failed: Custom query must be a single statement (no ';').",
       {}},
      {"no source",
       "{}",
       "Database streaming failed: Either table_name or query must be provided",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts taken before the run, so only this run's login and statements are compared.
    const std::size_t logins_before = peer.events("login").size();
    const std::size_t batches_before = peer.batches().size();
    std::string out = dir.file("out");
    auto run = export_through_host(
        export_request(sqlserver_source(peer.port()), out, {rule("id")}, c.request));
    if (c.message.empty()) {
      EXPECT_TRUE(run.result.success) << run.result.message;
      EXPECT_TRUE(fs::exists(out));
    } else {
      EXPECT_FALSE(run.result.success);
      EXPECT_EQ(run.result.message, c.message);
      EXPECT_FALSE(fs::exists(out));
    }
    // The login always comes first, so that a connection failure is told
    // before a faulty source.
    EXPECT_EQ(peer.events("login").size(), logins_before + 1);
    auto batches = peer.batches();
    // The slice from batches_before holds this run's statements.
    EXPECT_EQ(std::vector<std::string>(batches.begin() + static_cast<long>(batches_before),
                                       batches.end()),
              c.batches);
    fs::remove(out);
  }
}

// An empty table gives an empty file and a stream started with total 0, and its two columns are
// still mapped from metadata.
TEST(SqlServerExport, EmptyResult) {
  TempDir dir;
  TdsPeer peer(trusted_cert());
  std::string out = dir.file("out.ndjson");
  auto run = export_through_host(export_request(sqlserver_source(peer.port()), out, {rule("id")},
                                                R"({"table_name":"empty_table"})"));
  ASSERT_TRUE(run.result.success) << run.result.message;
  EXPECT_EQ(read_file(out), "");
  EXPECT_EQ(run.events, (std::vector<std::string>{progress(0, 0, "Connecting to database...", 0.0),
                                                  progress(0, 0, "Starting row stream...", 0.0),
                                                  progress(0, 0, "Export completed", 100.0)}));
  EXPECT_NE(run.console.find("📊 Column mapping built from metadata: 2 columns\n"),
            std::string::npos);
}

// "{prefix} at {RFC 3339 time}: {cause}", any cause.
void expect_stamped(const std::string& actual, const std::string& prefix) {
  // The time must be UTC written with +00:00, with seconds and an optional fraction, and some
  // cause must follow.
  static const std::regex stamp(R"( at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00: .+)");
  // rfind from position 0 is a starts-with test.
  ASSERT_EQ(actual.rfind(prefix, 0), 0u) << actual;
  EXPECT_TRUE(std::regex_match(actual.substr(prefix.size()), stamp)) << actual;
}

// A loopback port nothing listens on.
int closed_port() {
  // Binding port 0 lets the system pick a free loopback port. Closing the socket leaves that port
  // with no listener, and ntohs turns it into host order.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(SqlServerExport, ConnectionSettings) {
  TempDir dir;
  // The tests use three peers: one with the trusted certificate, one with a self-signed
  // certificate, and one that cannot encrypt.
  TdsPeer peer(trusted_cert());
  TdsPeer self_signed({"--cert", tls_file("selfsigned.pem"), "--key", tls_file("selfsigned.key")});
  TdsPeer cannot_encrypt({"--encryption", "not_sup"});
  const int refused = closed_port();
  // Builds the connection description that failure messages carry, from host and port with the
  // peer's fixed database and user.
  auto target = [](const std::string& host, int port) {
    return host + ":" + std::to_string(port) + " db='dv_test' user='dv_test'";
  };
  const std::string streaming = "Database streaming failed: ";
  // "." is the local machine. Named pipes are asked for but TCP is used, Windows with a capital W
  // is a SQL login, and the connection string and a zero timeout are ignored. A self-signed
  // certificate passes only with trust_server_certificate, while a server that cannot encrypt
  // fails even with it. The refused port reports a TCP failure with method named_pipes.
  struct Case {
    const char* name;
    int port;
    std::string extra;
    std::string prefix;  // empty: success
  } cases[] = {
      {"local machine", peer.port(), R"({"host":"."})", ""},
      {"named pipes asked for, TCP used", peer.port(),
       R"({"connection_method":"named_pipes","named_pipe_path":"\\\\.\\pipe\\x"})", ""},
      {"capital W is a SQL login", peer.port(), R"({"auth_method":"Windows"})", ""},
      {"connection string and timeout ignored", peer.port(),
       R"({"use_connection_string":true,"connection_timeout":0})", ""},
      {"self-signed trusted", self_signed.port(), R"({"trust_server_certificate":true})", ""},
      {"self-signed", self_signed.port(), "{}",
       streaming + "SQL Server client connection failed to " +
           target("localhost", self_signed.port()) + " method='tcp'"},
      {"server cannot encrypt", cannot_encrypt.port(), R"({"trust_server_certificate":true})",
       streaming + "SQL Server client connection failed to " +
           target("localhost", cannot_encrypt.port()) + " method='tcp'"},
      {"wrong password", peer.port(), R"({"password":"not-the-pw"})",
       streaming + "SQL Server client connection failed to " + target("localhost", peer.port()) +
           " method='tcp'"},
      {"refused", refused, R"({"host":"127.0.0.1","connection_method":"named_pipes"})",
       streaming + "TCP connection failed to " + target("127.0.0.1", refused) +
           " method='named_pipes'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir.file("out.csv");
    auto run =
        export_through_host(export_request(sqlserver_source(c.port, c.extra), out, {rule("id")},
                                           R"({"table_name":"Patients","export_format":"csv"})"));
    if (c.prefix.empty()) {
      ASSERT_TRUE(run.result.success) << run.result.message;
      EXPECT_EQ(read_file(out), "id\n1\n2\n3\n");
    } else {
      EXPECT_FALSE(run.result.success);
      // Failure messages carry a UTC time stamp and a cause after the prefix, so only the prefix
      // is compared exactly.
      expect_stamped(run.result.message, c.prefix);
      EXPECT_EQ(run.result.message, streaming + run.result.error.value_or(""));
      // The password in the settings must not appear in the message.
      EXPECT_EQ(run.result.message.find("dv_test_pw"), std::string::npos);
      EXPECT_FALSE(fs::exists(out));
    }
    // Removed so that each case starts without an output file.
    fs::remove(out);
  }
}

TEST(SqlServerExport, ConnectionLostInTheSecondBatch) {
  TempDir dir;
  // The peer closes the connection after 30000 rows, inside the second batch of 20000.
  TdsPeer peer(with(trusted_cert(), {"--catalog", visits_catalog(dir), "--close-mid-result",
                                     "--close-after-rows", "30000"}));
  // A custom query's transaction cannot be rolled back on a lost
  // connection: the failure is still the stream's.
  for (const char* source :
       {R"({"table_name":"visits"})", R"({"query":"SELECT id FROM visits"})"}) {
    SCOPED_TRACE(source);
    std::string out = dir.file("out.ndjson");
    auto run = export_through_host(
        export_request(sqlserver_source(peer.port()), out, {rule("id")}, source));
    EXPECT_FALSE(run.result.success);
    EXPECT_EQ(run.result.message.rfind("Database streaming failed: Stream error: ", 0), 0u)
        << run.result.message;
    // The first batch was written before the failure; the file goes with it.
    EXPECT_EQ(run.result.total_rows_processed, 20000u);
    // The three events are connecting, starting the stream, and the first batch's progress.
    EXPECT_EQ(run.events.size(), 3u);
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace dv::test
