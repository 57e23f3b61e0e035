// The source query and count query of the database exports, and database
// values as the text an export writes.
#include "db_export/source_query.h"

#include <gtest/gtest.h>

#include "db_export/db_values.h"

namespace dv::db_export {
namespace {

// The source is either a custom query or a table name. A query is trimmed of blanks and trailing
// semicolons, refused if empty or holding another ';', and used whenever given, even alongside a
// table. A table name is quoted per engine, part by part, with the closing quote doubled inside,
// so Pa]tients becomes [Pa]]tients] and or`ders becomes `or``ders`.
TEST(SourceQuery, FromQueryOrTable) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    const char* db_type;
    Opt table;
    Opt query;
    std::string expected;  // the query, or the failure text
    bool ok;
  } cases[] = {
      {"trimmed query", "postgresql", std::nullopt, "  SELECT id FROM t ;; ", "SELECT id FROM t",
       true},
      {"query wins", "mysql", "patients", "SELECT 1", "SELECT 1", true},
      {"empty query never falls back", "sqlite", "patients", " ; ", "Custom query is empty.",
       false},
      {"two statements", "postgresql", std::nullopt, "SELECT 1; DROP TABLE t",
       "Custom query must be a single statement (no ';').", false},
      {"sqlserver", "sqlserver", "dbo.Pa]tients", std::nullopt, "SELECT * FROM [dbo].[Pa]]tients]",
       true},
      {"postgresql", "postgresql", " dbo . Patients ", std::nullopt,
       "SELECT * FROM \"dbo\".\"Patients\"", true},
      {"mysql", "mysql", "shop.or`ders", std::nullopt, "SELECT * FROM `shop`.`or``ders`", true},
      {"blank table", "sqlite", "  ", std::nullopt, "Empty SQL identifier", false},
      {"nothing", "sqlite", std::nullopt, std::nullopt,
       "Either table_name or query must be provided", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto q = build_source_query(c.db_type, c.table, c.query);
    // On a mismatch the message shows the query, or the error text that came back.
    ASSERT_EQ(q.has_value(), c.ok) << (q ? *q : q.error());
    EXPECT_EQ(q ? *q : q.error(), c.expected);
  }
  // The count query wraps the source query as a derived table named _count_query.
  EXPECT_EQ(build_count_query("SELECT id FROM t"),
            "SELECT COUNT(*) as row_count FROM (SELECT id FROM t) AS _count_query");
}

TEST(DatabaseValues, PostgresTextForms) {
  // These are PostgreSQL's built-in type OIDs for types whose server text is expected to pass
  // through unchanged.
  constexpr std::uint32_t int2 = 21, numeric = 1700, date = 1082, uuid = 2950, json = 114;
  // Booleans become true or false. Floats are written in plain decimal with no exponent, so 1e+20
  // becomes 21 digits and -1.5e-07 becomes -0.00000015. Infinities become inf and -inf, and NaN
  // stays as it is.
  struct Case {
    std::uint32_t type;
    const char* server;
    const char* expected;
  } cases[] = {
      {pg_bool_oid, "t", "true"},
      {pg_bool_oid, "f", "false"},
      {pg_float8_oid, "0.1", "0.1"},
      {pg_float8_oid, "2", "2"},
      {pg_float8_oid, "1e+20", "100000000000000000000"},
      {pg_float8_oid, "-1.5e-07", "-0.00000015"},
      {pg_float8_oid, "1.2345e+16", "12345000000000000"},
      {pg_float4_oid, "3.4028235e+38", "340282350000000000000000000000000000000"},
      {pg_float8_oid, "Infinity", "inf"},
      {pg_float8_oid, "-Infinity", "-inf"},
      {pg_float8_oid, "NaN", "NaN"},
      // Every other type keeps the server's text.
      {int2, "5", "5"},
      {numeric, "1.50", "1.50"},
      {date, "2024-03-05", "2024-03-05"},
      {uuid, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {json, "{\"a\": 1e3}", "{\"a\": 1e3}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(postgres_value_to_string(c.type, c.server), c.expected);
  }
}

TEST(DatabaseValues, MysqlTextIsUtf8) {
  // A null pointer with length 0 gives an empty text.
  EXPECT_EQ(mysql_value_to_string(nullptr, 0), "");
  EXPECT_EQ(mysql_value_to_string("2024-03-05", 10), "2024-03-05");
  // Each byte that is not valid UTF-8 becomes U+FFFD, so the lone 0xFF and the truncated lead byte
  // 0xC3 give two replacement characters after the a.
  EXPECT_EQ(mysql_value_to_string("a\xFF\xC3", 3), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace dv::db_export
