/*
 * Checks the pieces that give preview columns their types: map_db_type_to_column_type turns a
 * database's type name into a column type word, mysql_type_code_name spells MySQL protocol type
 * codes, mysql_bytes_text renders binary values, and refine_column_types passes the string-typed
 * columns to a column analyzer and takes its verdicts.
 */
#include "db/preview_typing.h"

#include <gtest/gtest.h>

#include "db/mysql.h"

namespace dv::db {
namespace {

TEST(MapDbTypeToColumnType, OrderedSubstringRules) {
  // Matching is by substring regardless of letter case, and order settles overlaps: DateTime2
  // holds both date and time yet gives datetime, interval, point and internal all hit the int
  // rule, and MYSQL_TYPE_LONG matches nothing and falls back to string while MYSQL_TYPE_INT24
  // gives integer.
  const std::pair<const char*, const char*> cases[] = {
      {"TIMESTAMP WITH TIME ZONE", "datetime"}, {"timestamptz", "datetime"},
      {"DateTime2", "datetime"},                {"DATE", "date"},
      {"daterange", "date"},                    {"time(7)", "time"},
      {"timetz", "time"},                       {"interval", "integer"},
      {"point", "integer"},                     {"internal", "integer"},
      {"tinyint(1)", "integer"},                {"Int4Array", "integer"},
      {"numeric", "decimal"},                   {"float8", "decimal"},
      {"bit(1)", "boolean"},                    {"varbit", "boolean"},
      {"nvarchar(max)", "string"},              {"money", "string"},
      {"", "string"},                           {"varbinary(16)", "binary"},
      {"bytea", "binary"},                      {"uniqueidentifier", "uuid"},
      {"jsonb", "json"},                        {"MYSQL_TYPE_LONG", "string"},
      {"MYSQL_TYPE_INT24", "integer"},          {"MYSQL_TYPE_NEWDECIMAL", "decimal"},
      {"MYSQL_TYPE_DATETIME2", "datetime"},     {"MYSQL_TYPE_VAR_STRING", "string"},
      {"MYSQL_TYPE_BLOB", "binary"},            {"MYSQL_TYPE_GEOMETRY", "string"},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(map_db_type_to_column_type(name), expected);
  }
}

TEST(MysqlTypeCodeName, SpelledAsTheProtocolNamesThem) {
  EXPECT_EQ(mysql_type_code_name(MYSQL_TYPE_LONG), "MYSQL_TYPE_LONG");
  EXPECT_EQ(mysql_type_code_name(MYSQL_TYPE_TIMESTAMP2), "MYSQL_TYPE_TIMESTAMP2");
  EXPECT_EQ(mysql_type_code_name(MYSQL_TYPE_TINY_BLOB), "MYSQL_TYPE_TINY_BLOB");
}

TEST(MysqlBytesText, ShowsAtMostEightBytes) {
  EXPECT_EQ(mysql_bytes_text("\xff\x01"), "Bytes(\"\xEF\xBF\xBD\\u{1}\")");
  // At most eight input bytes are shown: a, newline, quote, b, backslash, the invalid byte, c and
  // d fill the eight, and the remaining efg becomes "..".
  EXPECT_EQ(mysql_bytes_text("a\n\"b\\\xfe" "cdefg"), "Bytes(\"a\\n\\\"b\\\\\xEF\xBF\xBD" "cd..\")");
}

json::Value row(json::Object o) { return json::Value(std::move(o)); }

TEST(RefineColumnTypes, ReplacesStringColumnsByTheAnalysis) {
  std::vector<std::vector<std::string>> seen_headers;
  std::vector<std::size_t> seen_rows;
  // The fake analyzer records each call and types n as decimal, patient_id as string and any other
  // name as integer.
  ColumnAnalyzer analyzer = [&](const std::vector<std::string>& headers,
                                const std::vector<RowMap>& rows) {
    seen_headers.push_back(headers);
    seen_rows.push_back(rows.size());
    std::vector<AnalysedColumn> out;
    for (const auto& h : headers) {
      out.push_back({h, h == "n" ? "decimal" : h == "patient_id" ? "string" : "integer", true, {}});
    }
    return out;
  };
  const std::vector<PreviewColumn> columns = {
      {"n", "string", true}, {"n", "integer", true}, {"patient_id", "string", true},
      {"blob", "binary", true}, {"k", "string", true}};
  const std::vector<json::Value> rows = {row({{"n", json::Value(1.5)}, {"k", json::Value(2)}}),
                                         json::Value("not a row"), row({})};
  auto out = refine_column_types(columns, rows, analyzer);
  ASSERT_EQ(seen_headers.size(), 1u);
  // Only string-typed columns are analysed, each name once: n appears once though two columns
  // carry it, and blob is left out.
  EXPECT_EQ(seen_headers[0], (std::vector<std::string>{"n", "patient_id", "k"}));
  EXPECT_EQ(seen_rows[0], 2u);  // the row that is not an object is left out
  // The verdict is applied by name, so the n column that was already integer becomes decimal too.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"n", "decimal"}, {"n", "decimal"}, {"patient_id", "string"}, {"blob", "binary"},
      {"k", "integer"}};
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].name, expected[i].first);
    EXPECT_EQ(out[i].type, expected[i].second) << i;
    EXPECT_TRUE(out[i].nullable);
  }

  // Without a "string" column the analysis does not run at all.
  seen_headers.clear();
  auto same = refine_column_types({{"a", "integer", true}}, rows, analyzer);
  // With no string-typed column the analyzer is not called and the types come back unchanged.
  EXPECT_TRUE(seen_headers.empty());
  EXPECT_EQ(same[0].type, "integer");
}

}  // namespace
}  // namespace dv::db
