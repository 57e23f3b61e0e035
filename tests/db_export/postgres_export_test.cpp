// Database exports from the private PostgreSQL server: 45,000 rows in
// batches with their events, protected columns checked independently,
// every type written as its text, column matching, TLS, and failures.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "../db/server_env.h"
#include "db_export_test_support.h"
#include "model/json/writer.h"

namespace dv::test {
namespace {

namespace fs = std::filesystem;
using db::testing::env;

// The patients table gets this many rows, enough for progress events at 20000 and 40000 and then a
// shorter last run of 5000 rows. The expected messages and events spell out 45000 themselves, so
// both must change together.
constexpr int patient_rows = 45000;
// The same key goes into the export request and to the checking script, so the script can
// recompute the anonymised values it finds in the export.
constexpr const char* anonymise_key =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Row i of the patient table as CSV fields (id, nhs, name, dob, postcode);
// some values are NULL (empty), spaced or not a valid postcode.
std::vector<std::string> patient(int i) {
  char nhs[16];
  // Multiplication binds before %. For i up to 45000 the product stays under 10^9, so the modulo
  // leaves it alone. Row 1 gives 4000007919, which is already ten digits, so the zero padding
  // never adds any.
  std::snprintf(nhs, sizeof nhs, "%010lld", 4000000000LL + i * 7919LL % 1000000000LL);
  std::string n = nhs;
  // Every seventh number is split 3-3-4 with spaces. For example, row 7 gives 4000055433 and then
  // "400 005 5433".
  if (i % 7 == 0) n = n.substr(0, 3) + " " + n.substr(3, 3) + " " + n.substr(6);
  // Every 97th number becomes empty, which reaches the table as NULL. This runs after the spacing,
  // so row 679 (7 × 97) ends up empty too.
  if (i % 97 == 0) n.clear();
  // Names cycle by i % 4. The third needs CSV quoting for its comma and the fourth for its double
  // quotes. The first has a non-ASCII letter and an apostrophe, neither of which needs quoting.
  static const char* names[] = {"Zoë O'Brien", "ada lovelace", "Siobhán, Murphy", "\"Quoted\""};
  char dob[16];
  // Year is 1930 + i % 90, month 1 + i % 12 and day 1 + i % 28, so every date exists; row 1 gives
  // 1931-02-02.
  std::snprintf(dob, sizeof dob, "%04d-%02d-%02d", 1930 + i % 90, 1 + i % 12, 1 + i % 28);
  // Every tenth row has no date and is sent as NULL.
  std::string date = i % 10 == 0 ? "" : dob;
  // The fourth postcode is not valid and the fifth is empty, so every fifth row has a NULL
  // postcode.
  static const char* postcodes[] = {"SW1A 1AA", "m1 1ae", "EH12 9XY", "not a postcode", ""};
  return {std::to_string(i), n, names[i % 4], date, postcodes[i % 5]};
}

// A field is quoted only when it has a comma, a double quote or a newline, and each quote inside
// is then doubled, so "Quoted" with its quotes becomes """Quoted""". Any other value, the empty
// string included, comes back as it is, which COPY reads as NULL when empty.
std::string csv_field(const std::string& v) {
  if (v.find_first_of(",\"\n") == std::string::npos) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Each test gets a connection of its own and a schema made for it, which TearDown drops along with
// everything in it; dir_ holds the files the test writes.
class PostgresExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // These environment variables give the server, its login and the CA file that the TLS test
    // uses.
    DV_REQUIRE_ENV("DV_PG_HOST", "DV_PG_PORT", "DV_PG_USER", "DV_PG_PASSWORD", "DV_PG_DATABASE",
                   "DV_TEST_CA_FILE");
    // The suffix from unique_suffix keeps the schema name apart for each test, and every table and
    // function the tests make is created inside it.
    schema_ = "dv_x" + db::testing::unique_suffix();
    connect();
    // Dropping first means a schema left behind under this name cannot make CREATE fail; PQexec
    // runs both statements in one call.
    admin("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_);
  }
  void TearDown() override {
    // Only with a connection made can the schema be dropped and the connection closed.
    if (conn_ != nullptr) {
      admin("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
      PQfinish(conn_);
    }
  }

  void connect() {
    std::string host = *env("DV_PG_HOST"), port = *env("DV_PG_PORT"), db = *env("DV_PG_DATABASE"),
                user = *env("DV_PG_USER"), pw = *env("DV_PG_PASSWORD");
    // The fixture's own connection runs without TLS. With client_min_messages at warning, the
    // server sends no notices, such as the one DROP ... IF EXISTS gives for a missing schema.
    const char* keys[] = {"host",     "port",    "dbname",  "user",
                          "password", "sslmode", "options", nullptr};
    const char* values[] = {host.c_str(),
                            port.c_str(),
                            db.c_str(),
                            user.c_str(),
                            pw.c_str(),
                            "disable",
                            "-c client_min_messages=warning",
                            nullptr};
    // With expand_dbname at 0, the dbname value is taken only as a name and never read as a
    // connection string.
    conn_ = PQconnectdbParams(keys, values, 0);
    ASSERT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
  }

  void admin(const std::string& sql) {
    PGresult* res = PQexec(conn_, sql.c_str());
    auto status = PQresultStatus(res);
    // The message is copied while the result still exists, because PQclear frees it. The assertion
    // comes after PQclear, so a failing statement leaks nothing.
    std::string why = PQresultErrorMessage(res);
    PQclear(res);
    ASSERT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) << sql << ": " << why;
  }

  // The patient table in the server, and the same rows in `source_csv`.
  void load_patients(const std::string& source_csv) {
    // The column types match the rules in the tests: integer id, date dob, and text for the rest.
    admin("CREATE TABLE " + schema_ +
          ".patients (id integer, nhs text, name text, dob date, postcode text)");
    // COPY ... FROM STDIN puts the connection into copy mode, which PGRES_COPY_IN confirms; the
    // rows then follow through PQputCopyData.
    PGresult* res =
        PQexec(conn_, ("COPY " + schema_ + ".patients FROM STDIN (FORMAT csv)").c_str());
    ASSERT_EQ(PQresultStatus(res), PGRES_COPY_IN);
    PQclear(res);
    // The header goes only into the file. The COPY is not told HEADER, so the lines sent to the
    // server are data alone.
    std::string source = "id,nhs,name,dob,postcode\n";
    for (int i = 1; i <= patient_rows; ++i) {
      std::string line;
      auto fields = patient(i);
      for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k) line += ',';
        // An unquoted empty field is NULL in COPY's CSV form.
        line += csv_field(fields[k]);
      }
      line += '\n';
      source += line;
      // Each row is sent as its own chunk; PQputCopyData returns 1 once it has queued the data.
      ASSERT_EQ(PQputCopyData(conn_, line.data(), static_cast<int>(line.size())), 1);
    }
    ASSERT_EQ(PQputCopyEnd(conn_, nullptr), 1);
    // PQputCopyEnd ends the copy, and the next result tells whether the server accepted every row.
    res = PQgetResult(conn_);
    ASSERT_EQ(PQresultStatus(res), PGRES_COMMAND_OK) << PQresultErrorMessage(res);
    PQclear(res);
    while ((res = PQgetResult(conn_)) != nullptr) PQclear(res);
    // The file is written only after the server has accepted the rows, so it holds exactly the
    // rows the table holds.
    write_file(source_csv, source);
  }

  // Builds connection settings for the export from the same environment as the fixture's own
  // connection. Each member of the JSON object extra replaces or adds one setting; for example,
  // {"password":"wrong"} replaces only the password.
  json::Value source(std::string_view extra = "{}") const {
    json::Object o{{"db_type", json::Value("postgresql")},
                   {"host", json::Value(*env("DV_PG_HOST"))},
                   {"port", json::Value(std::stoull(*env("DV_PG_PORT")))},
                   {"database", json::Value(*env("DV_PG_DATABASE"))},
                   {"username", json::Value(*env("DV_PG_USER"))},
                   {"password", json::Value(*env("DV_PG_PASSWORD"))},
                   {"use_connection_string", json::Value(false)}};
    auto members = json::parse(extra);
    for (auto& [k, v] : members->as_object()) o.insert_or_assign(k, v);
    return json::Value(std::move(o));
  }

  // Builds the connection description the export puts in its connection failure messages, which
  // FailuresLeaveNoOutputFile expects word for word.
  std::string target() const {
    return *env("DV_PG_HOST") + ":" + *env("DV_PG_PORT") + " db='" + *env("DV_PG_DATABASE") +
           "' user='" + *env("DV_PG_USER") + "'";
  }

  PGconn* conn_ = nullptr;
  std::string schema_;
  TempDir dir_;
};

TEST_F(PostgresExport, FortyFiveThousandRowsInBatches) {
  std::string source_csv = dir_.file("source.csv");
  load_patients(source_csv);
  std::vector<json::Value> rules = {rule("id", R"({"column_type":"integer"})"), rule("nhs"),
                                    rule("name"), rule("dob", R"({"column_type":"date"})"),
                                    rule("postcode")};
  std::string out = dir_.file("plain.ndjson");
  auto run = run_export(
      export_request(source(), out, rules, R"({"table_name":")" + schema_ + R"(.patients"})"));
  ASSERT_TRUE(run.result.success) << run.result.message;
  EXPECT_EQ(run.result.message, "Successfully exported 45000 rows in NDJSON format");
  EXPECT_FALSE(run.result.encryption_key_info);
  // Progress comes when connecting, once the count gives the total, after each 20000 rows, and at
  // the end. The percentage is processed / total × 100; for example, 20000 of 45000 gives 44.44.
  EXPECT_EQ(run.events, (std::vector<std::string>{
                            progress(0, 0, "Connecting to database...", 0.0),
                            progress(0, 45000, "Starting row stream...", 0.0),
                            progress(20000, 45000, "Processing row 20000", 20000.0 / 45000 * 100),
                            progress(40000, 45000, "Processing row 40000", 40000.0 / 45000 * 100),
                            progress(45000, 45000, "Export completed", 100.0)}));
  auto lines = file_lines(out);
  ASSERT_EQ(lines.size(), 45000u);
  // The table is read in the server's own order.
  std::map<std::uint64_t, std::string> by_id;
  // The rule makes id an integer, so it reads as a number. Keying by id lets any row be found
  // whatever order the lines came in.
  for (const auto& line : lines) by_id[json::parse(line)->find("id")->as_u64()] = line;
  ASSERT_EQ(by_id.size(), 45000u);
  // Keys come in sorted order, and the date column gets a midnight UTC time. Row 1 is not a
  // multiple of 7, so its NHS number has no spaces.
  EXPECT_EQ(by_id[1], R"({"dob":"1931-02-02T00:00:00Z","id":1,"name":"ada lovelace",)"
                      R"("nhs":"4000007919","postcode":"m1 1ae"})");
  // Row 970: NULL date of birth and NHS number.
  EXPECT_EQ(by_id[970], R"({"id":970,"name":"Siobhán, Murphy","postcode":"SW1A 1AA"})");
}

TEST_F(PostgresExport, ProtectedColumnsCheckOutIndependently) {
  std::string source_csv = dir_.file("source.csv");
  load_patients(source_csv);
  // Sets up the key service peer and an app config pointing at it, written into dir_; that
  // directory is handed to run_export below.
  KeyServicePeer peer;
  write_app_config(dir_.path(), peer.url());
  // The NHS number is pseudonymised and three columns are anonymised by their patterns. not_there
  // names no column at all and is not imported, so it must not make the export fail.
  std::vector<json::Value> rules = {
      rule("id", R"({"column_type":"integer"})"),
      rule("nhs", R"({"should_pseudonymize":true})"),
      rule("name", R"({"should_anonymize":true,"anon_pattern":"token"})"),
      rule("dob", R"({"should_anonymize":true,"anon_pattern":"date",)"
                  R"("anon_options":{"dateGranularity":"year-month"}})"),
      rule("postcode", R"({"should_anonymize":true,"anon_pattern":"postcode"})"),
      rule("not_there", R"({"should_import":false,"should_pseudonymize":true})")};
  // Both formats run against the same source file and must pass the same check.
  for (const char* format : {"csv", "ndjson"}) {
    SCOPED_TRACE(format);
    std::string out = dir_.file(std::string("protected.") + format);
    // id_token and client_id here are the same values the checker gets as --token and --client.
    auto run =
        run_export(export_request(source(), out, rules,
                                  R"({"query":"SELECT * FROM )" + schema_ +
                                      R"(.patients ORDER BY id","export_format":")" + format +
                                      R"(","id_token":"token","client_id":"clinic",)"
                                      R"("anonymise_key":")" +
                                      anonymise_key + "\"}"),
                   dir_.path());
    ASSERT_TRUE(run.result.success) << run.result.message;
    // Pseudonymising a column makes the export wrap a key through the key service, and that key is
    // described here.
    ASSERT_TRUE(run.result.encryption_key_info);
    EXPECT_EQ(run.result.encryption_key_info->provider, "aws-kms");
    // In CSV the processing messages also name the total; in NDJSON they do not.
    std::string of_total = std::string(format) == "csv" ? " of 45000" : "";
    EXPECT_EQ(run.events[2],
              progress(20000, 45000, "Processing row 20000" + of_total, 20000.0 / 45000 * 100));
    // The script gets the wrapped key from the result, together with the same token, client and
    // anonymise key, and checks the export against source.csv. It must exit 0 and report all 45000
    // rows.
    auto check = run_program(
        {"/usr/bin/python3", std::string(TEST_SOURCE_DIR) + "/tests/db_export/check_db_export.py",
         "--kms", peer.url(), "--token", "token", "--client", "clinic", "--wrapped",
         run.result.encryption_key_info->encrypted_key_base64, "--anon-key", anonymise_key,
         "--source", source_csv, "--export", out, "--format", format});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "checked 45000 rows\n");
  }
}

TEST_F(PostgresExport, EveryTypeAsItsText) {
  // Each case is one column: its SQL type, the literal inserted, and the text the export should
  // write. A null text means the server's own text, and an empty one means NULL, whose key the
  // line leaves out. For example, double 2.0 becomes "2", 1e20 is written in full digits, and
  // numeric(5,2) pads 1.5 to 1.50.
  struct Case {
    const char* type;
    const char* literal;
    const char* text;
  } cases[] = {
      {"smallint", "5", "5"},
      {"integer", "-7", "-7"},
      {"bigint", "9007199254740993", "9007199254740993"},
      {"real", "0.1", "0.1"},
      {"double precision", "2.0", "2"},
      {"double precision", "1e20", "100000000000000000000"},
      {"double precision", "'-Infinity'", "-inf"},
      {"numeric(5,2)", "1.5", "1.50"},
      {"boolean", "true", "true"},
      {"date", "'2024-03-05'", "2024-03-05"},
      {"time", "'13:14:15'", "13:14:15"},
      {"timestamp", "'2024-01-02 03:04:05.678'", "2024-01-02 03:04:05.678"},
      {"timestamptz", "'2024-01-02 03:04:05+00'", nullptr},  // the server's own text
      {"interval", "'1 day 2 hours'", "1 day 02:00:00"},
      {"uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {"json", "'{\"a\": [1, 2]}'", "{\"a\": [1, 2]}"},
      {"jsonb", "'{\"a\":1}'", "{\"a\": 1}"},
      {"bytea", "'\\x01ff'", "\\x01ff"},
      {"integer[]", "'{1,2}'", "{1,2}"},
      {"text", "E'tab\\there\\nnew line\\\\back'", "tab\there\nnew line\\back"},
      {"varchar(10)", "NULL", ""},
  };
  // Columns are named c0, c1, ... in case order, and the one row gets each case's literal, so case
  // k is read back from key "ck". The timestamptz case is the thirteenth, c12.
  std::string create = "CREATE TABLE " + schema_ + ".v (",
              insert = "INSERT INTO " + schema_ + ".v VALUES (";
  std::vector<json::Value> rules;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    std::string name = "c" + std::to_string(k);
    create += (k ? ", " : "") + name + " " + cases[k].type;
    insert += (k ? ", " : "") + std::string(cases[k].literal);
    rules.push_back(rule(name));
  }
  admin(create + ")");
  admin(insert + ")");
  // A timestamptz's text depends on the session's time zone, so the expected value is taken from
  // the server with ISO DateStyle. PQexec returns the result of the last statement, the SELECT.
  PGresult* res =
      PQexec(conn_, ("SET DateStyle = ISO; SELECT c12::text FROM " + schema_ + ".v").c_str());
  std::string timestamptz = PQgetvalue(res, 0, 0);
  PQclear(res);

  std::string out = dir_.file("values.ndjson");
  auto run = run_export(
      export_request(source(), out, rules, R"({"query":"SELECT * FROM )" + schema_ + R"(.v"})"));
  ASSERT_TRUE(run.result.success) << run.result.message;
  auto line = json::parse(read_file(out));
  ASSERT_TRUE(line) << line.error();
  // No rule gives a column type, so each value that is present is compared as a string.
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].type);
    std::string expected = cases[k].text ? cases[k].text : timestamptz;
    const json::Value* got = line->find("c" + std::to_string(k));
    if (expected.empty()) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(got->as_string(), expected);
    }
  }
}

TEST_F(PostgresExport, LaterOfTwoNamesNoColumnsAndTlsOnRequest) {
  // Makes the CA file available for the test's scope, so the TLS connection to the server can be
  // verified.
  db::testing::ScopedCertFile roots(*env("DV_TEST_CA_FILE"));
  // Selects two columns both named a, then whether the export's own backend uses TLS, as
  // pg_stat_ssl reports it.
  const std::string tls_query =
      "SELECT 1 AS a, 2 AS a, ssl::text AS tls FROM pg_stat_ssl WHERE pid = pg_backend_pid()";
  // The first two cases show the later of two same-named columns winning in both formats, with no
  // TLS by default. ssl_mode require turns TLS on. A SELECT with no columns still gives one empty
  // object per row.
  struct Case {
    const char* format;
    const char* source_extra;
    std::string query;
    std::string expected;
  } cases[] = {
      {"ndjson", "{}", tls_query, "{\"a\":\"2\",\"tls\":\"false\"}\n"},
      {"csv", "{}", tls_query, "a,tls\n2,false\n"},
      {"ndjson", R"({"ssl_mode":"require"})", tls_query, "{\"a\":\"2\",\"tls\":\"true\"}\n"},
      {"ndjson", "{}", "SELECT FROM generate_series(1, 2)", "{}\n{}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + c.source_extra + " " + c.query);
    // Every case writes to the same path, and the next case overwrites it.
    std::string out = dir_.file("out");
    json::Object extra{{"query", json::Value(c.query)}, {"export_format", json::Value(c.format)}};
    auto run = run_export(export_request(source(c.source_extra), out, {rule("a"), rule("tls")},
                                         json::to_string(json::Value(std::move(extra)))));
    ASSERT_TRUE(run.result.success) << run.result.message;
    EXPECT_EQ(read_file(out), c.expected);
  }
}

TEST_F(PostgresExport, FailuresLeaveNoOutputFile) {
  // bump inserts a row into log whenever it runs. The writes case calls it, and the count at the
  // end shows no row stayed.
  admin("CREATE TABLE " + schema_ + ".log (n integer)");
  admin("CREATE FUNCTION " + schema_ +
        ".bump() RETURNS integer LANGUAGE sql VOLATILE AS "
        "'INSERT INTO " +
        schema_ + ".log VALUES (1) RETURNING n'");
  // A message ending in "…" is checked as a prefix only. The closing-parenthesis query is valid
  // once the count puts it inside FROM ( ... ) AS _count_query, which turns it into two
  // subqueries, but on its own it is a syntax error when prepared. In the third-batch case, row
  // 40001 divides by zero after two batches of 20000.
  struct Case {
    const char* name;
    std::string source_extra;
    std::string request_extra;
    std::string message_start;  // the whole message unless it ends in "…"
    std::uint64_t rows;
  } cases[] = {
      {"password", R"({"password":"wrong"})", R"({"table_name":"x"})",
       "Database streaming failed: Connection failed to " + target() + ": …", 0},
      {"csv password", R"({"password":"wrong"})", R"({"table_name":"x","export_format":"csv"})",
       "Database streaming failed: Connection failed to " + target() + " at …", 0},
      {"no connection string", R"({"use_connection_string":true})", R"({"table_name":"x"})",
       "Database streaming failed: Connection string is required", 0},
      {"bad connection string",
       R"({"use_connection_string":true,"connection_string":"nonsense=1"})",
       R"({"table_name":"x"})",
       "Database streaming failed: Invalid connection string: invalid connection option …", 0},
      {"two statements", "{}", R"({"query":"SELECT 1; SELECT 2"})",
       "Database streaming failed: Custom query must be a single statement (no ';').", 0},
      {"writes", "{}", R"({"query":"SELECT )" + schema_ + R"(.bump() AS n"})",
       "Database streaming failed: Count query failed: cannot execute INSERT in a read-only "
       "transaction",
       0},
      // Counts fine, but is no statement of its own: never reaches COPY.
      {"closing parenthesis", "{}", R"({"query":"SELECT 1 AS a) AS x, (SELECT 2 AS b"})",
       "Database streaming failed: Failed to prepare query: syntax error …", 0},
      {"third batch", "{}",
       R"({"query":"SELECT CASE WHEN g = 40001 THEN g / (g - g) ELSE g END AS n FROM generate_series(1, 45000) g"})",
       "Database streaming failed: Stream error: division by zero", 40000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir_.file("out");
    // Each case changes one thing: source_extra changes the connection settings and request_extra
    // changes the request.
    auto run =
        run_export(export_request(source(c.source_extra), out, {rule("n")}, c.request_extra));
    EXPECT_FALSE(run.result.success);
    std::string start = c.message_start;
    // "…" is three bytes in UTF-8, so dropping the last three bytes leaves the prefix to compare.
    if (start.size() >= 3 && start.substr(start.size() - 3) == "…") {
      start.resize(start.size() - 3);
      EXPECT_EQ(run.result.message.substr(0, start.size()), start) << run.result.message;
    } else {
      EXPECT_EQ(run.result.message, start);
    }
    // Rows written before a failure still count: 40000 in the third-batch case and 0 in the rest.
    EXPECT_EQ(run.result.total_rows_processed, c.rows);
    // A failure removes the output even after rows were written to it.
    EXPECT_FALSE(fs::exists(out));
  }
  // The log table is empty, so no case left an insert behind.
  PGresult* res = PQexec(conn_, ("SELECT count(*) FROM " + schema_ + ".log").c_str());
  EXPECT_STREQ(PQgetvalue(res, 0, 0), "0");
  PQclear(res);
}

}  // namespace
}  // namespace dv::test
