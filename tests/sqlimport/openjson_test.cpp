/*
 * Checks how CSV cells become OPENJSON payloads and INSERT statements, and how cells are
 * normalised into typed SQL values. openjson_value turns one JSON cell into a typed JSON value by
 * column type, using a column-name-to-format map for dates. batch_to_openjson_json builds the row
 * array from those values. build_openjson_with_clause and openjson_insert_statement quote names
 * and the payload into the SQL text. batch_row_limit sizes batches, and normalise_sql_date
 * produces the SqlValue form.
 */
#include "sqlimport/openjson_insert.h"

#include <gtest/gtest.h>

#include "model/json/writer.h"

namespace dv::sqlimport {
namespace {

// The third field is the nullable flag. The optional fourth is the date format text.
CsvColumn col(std::string name, std::string type, std::optional<std::string> format = std::nullopt) {
  return CsvColumn{std::move(name), std::move(type), true, std::move(format)};
}

// The cell is passed by address so that a null pointer can stand for a member missing from the
// row, as in the last check below.
std::string payload_value(const CsvColumn& c, const json::Value& v, const DateFormats& f = {}) {
  return json::to_string(openjson_value(c, &v, f));
}

TEST(OpenJsonValues, ByColumnType) {
  const DateFormats formats = {{"d", "%d/%m/%Y"}, {"dt", "%d/%m/%Y %H:%M:%S"}};
  struct Case {
    CsvColumn column;
    json::Value in;
    const char* out;
  };
  // Integers are trimmed and lose a "+", while fractions, lone signs, values beyond the 64-bit
  // range and booleans give null. Whole decimals print with ".0" ("1e3" gives 1000.0), and inf or
  // NaN give null. For booleans Y or yes mean true, other non-empty text means false, and empty
  // means null. Dates must match the column's format: "2024-01-02" fails "%d/%m/%Y". A column with
  // no format entry ("free") passes its text through untouched. Strings keep their spaces unless
  // blank, and numbers or booleans become text.
  const Case cases[] = {
      {col("i", "integer"), json::Value(" 42 "), "42"},
      {col("i", "integer"), json::Value("+7"), "7"},
      {col("i", "integer"), json::Value("-"), "null"},
      {col("i", "integer"), json::Value("N/A"), "null"},
      {col("i", "integer"), json::Value("4.0"), "null"},
      {col("i", "integer"), json::Value("+"), "null"},
      {col("i", "integer"), json::Value("99999999999999999999"), "null"},
      {col("i", "integer"), json::Value(12), "12"},
      {col("i", "integer"), json::Value(true), "null"},
      {col("x", "decimal"), json::Value("2.50"), "2.5"},
      {col("x", "number"), json::Value("1e3"), "1000.0"},
      {col("x", "decimal"), json::Value("inf"), "null"},
      {col("x", "decimal"), json::Value("NaN"), "null"},
      {col("x", "decimal"), json::Value("NULL"), "null"},
      {col("x", "decimal"), json::Value(2.5), "2.5"},
      {col("b", "boolean"), json::Value(" Y "), "true"},
      {col("b", "boolean"), json::Value(" yes "), "true"},
      {col("b", "boolean"), json::Value("maybe"), "false"},
      {col("b", "boolean"), json::Value("0"), "false"},
      {col("b", "boolean"), json::Value(""), "null"},
      {col("b", "boolean"), json::Value(false), "false"},
      {col("d", "date"), json::Value("02/01/2024"), "\"2024-01-02\""},
      {col("d", "date"), json::Value("2024-01-02"), "null"},
      {col("dt", "datetime"), json::Value("02/01/2024 13:45:00"), "\"2024-01-02T13:45:00\""},
      {col("dt", "datetime"), json::Value("02/01/2024"), "null"},
      {col("free", "date"), json::Value(" 2024/1/2"), "\" 2024/1/2\""},
      {col("s", "string"), json::Value("  "), "null"},
      {col("s", "string"), json::Value(" a "), "\" a \""},
      {col("s", "string"), json::Value(5), "\"5\""},
      {col("s", "string"), json::Value(true), "\"true\""},
      {col("s", "string"), json::Value(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column.type + " " + json::to_string(c.in));
    EXPECT_EQ(payload_value(c.column, c.in, formats), c.out);
  }
  EXPECT_EQ(json::to_string(openjson_value(col("s", "string"), nullptr, {})), "null");
}

// Column "b" appears twice and its later integer type wins, so "7" becomes 7. Members are written
// in byte order, so "a" comes before "b". "extra" has no column and is dropped. The empty second
// row gets null for every column.
TEST(OpenJsonPayload, OneMemberPerColumnInByteOrderLaterColumnWins) {
  const std::vector<CsvColumn> columns = {col("b", "string"), col("a", "integer"),
                                          col("b", "integer")};
  std::vector<JsonRow> rows(2);
  rows[0]["a"] = json::Value("1");
  rows[0]["b"] = json::Value("7");
  rows[0]["extra"] = json::Value("x");
  auto text = batch_to_openjson_json(rows, columns, {});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"([{"a":1,"b":7},{"a":null,"b":null}])");
}

TEST(OpenJsonStatement, NamesAndPayloadAreQuoted) {
  const std::vector<CsvColumn> columns = {col("a]b", "integer"), col("first name", "date"),
                                          col("it's", "string"), col("q\"\\", "datetime"),
                                          col("ok_1", "boolean"), col("9lives", "number")};
  // Inside brackets "]" is doubled. The JSON path leaves ok_1 bare but quotes names that hold
  // other characters or start with a digit, and escapes quotes and backslashes JSON-style. Single
  // quotes are then doubled for the SQL literal. The types map as integer to BIGINT, number to
  // FLOAT, string to NVARCHAR(500), date to DATE, datetime to DATETIME2 and boolean to BIT.
  EXPECT_EQ(build_openjson_with_clause(columns),
            "WITH ([a]]b] BIGINT '$.\"a]b\"', [first name] DATE '$.\"first name\"', "
            "[it's] NVARCHAR(500) '$.\"it''s\"', [q\"\\] DATETIME2 '$.\"q\\\"\\\\\"', "
            "[ok_1] BIT '$.ok_1', [9lives] FLOAT '$.\"9lives\"')");
  // The target list uses sanitised names ("a]b" becomes [a_b]), while SELECT reads the raw
  // bracketed names that the WITH clause declares. The WITH text is inserted as given. The payload
  // becomes an N'' literal with its quotes doubled.
  const std::string sql = openjson_insert_statement("t]x", "WITH (...)", R"([{"s":"O'Brien"}])",
                                                    {col("s", "string"), col("a]b", "integer")});
  EXPECT_EQ(sql,
            "INSERT INTO [t]]x] ([s], [a_b]) \n"
            "         SELECT [s], [a]]b] \n"
            "         FROM OPENJSON(N'[{\"s\":\"O''Brien\"}]') \n"
            "         WITH (...)");
}

TEST(OpenJsonBatches, RowLimit) {
  struct Case {
    std::size_t columns, payload, rows, limit;
  };
  // A is the payload divided by the row count, so 3,000 × 10 bytes over 10 rows gives A = 3,000. P
  // is the payload in MiB, so 52,428,800 / 1,048,576 gives 50.0.
  const Case cases[] = {
      {10, 30'000 * 200, 30'000, 100'000},
      {20, 48'000'000, 30'000, 25'000},
      {60, 25'000 * 3'500, 25'000, 10'000},
      {15, 3'000 * 10, 10, 75'000},       // A = 3,000: three quarters
      {15, 1'500 * 10, 10, 100'000},      // A = 1,500: unchanged
      {15, 3'001 * 10, 10, 50'000},       // A above 3,000: halved
      {40, 100, 1, 50'000},
      {16, 52'428'800, 1'000'000, 25'000},  // P = 50.0 exactly: capped, not forced
      {16, 52'428'801, 1'000'000, 10'000},
      {51, 100, 1, 25'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns, " + std::to_string(c.payload) + " bytes");
    EXPECT_EQ(batch_row_limit(c.columns, c.payload, c.rows), c.limit);
  }
}

// Empty or blank cells become a NULL typed by the column's kind. Text that fails to parse ("12a",
// "maybe") stays a string. Dates are day counts from 1900-01-01 plus 1/300-second ticks. From 1900
// to 2024-01-01 there are 45,290 days, so 2024-01-02 is day 45,291. 13:45:30 is 49,530 s × 300 =
// 14,859,000 ticks.
TEST(SqlCells, NormaliseByType) {
  const DateFormats formats = {{"d", "%d/%m/%Y"}};
  EXPECT_EQ(normalise_sql_date("", "integer", formats, "i"), SqlValue(SqlNull::bigint));
  EXPECT_EQ(normalise_sql_date(" ", "decimal", formats, "x"), SqlValue(SqlNull::float64));
  EXPECT_EQ(normalise_sql_date("", "boolean", formats, "b"), SqlValue(SqlNull::bit));
  EXPECT_EQ(normalise_sql_date("", "date", formats, "d"), SqlValue(SqlNull::datetime));
  EXPECT_EQ(normalise_sql_date("", "string", formats, "s"), SqlValue(SqlNull::string));
  EXPECT_EQ(normalise_sql_date(" 12 ", "integer", formats, "i"), SqlValue(std::int64_t{12}));
  EXPECT_EQ(normalise_sql_date("12a", "integer", formats, "i"), SqlValue(std::string("12a")));
  EXPECT_EQ(normalise_sql_date("1e3", "number", formats, "x"), SqlValue(1000.0));
  EXPECT_EQ(normalise_sql_date("No", "boolean", formats, "b"), SqlValue(false));
  EXPECT_EQ(normalise_sql_date("maybe", "boolean", formats, "b"), SqlValue(std::string("maybe")));
  EXPECT_EQ(normalise_sql_date("02/01/2024", "date", formats, "d"),
            SqlValue(SqlDateTime{45'291, 0}));
  // Besides the column's own format, ISO text is also accepted.
  EXPECT_EQ(normalise_sql_date("2024-01-02", "date", formats, "d"),
            SqlValue(SqlDateTime{45'291, 0}));
  EXPECT_EQ(normalise_sql_date("2024-01-02T13:45:30", "date", formats, "d"),
            SqlValue(SqlDateTime{45'291, 14'859'000}));
  // Dates before 1900 get a negative day: 1899-12-31 is day -1, and noon is 43,200 × 300 =
  // 12,960,000 ticks.
  EXPECT_EQ(normalise_sql_date("1899-12-31T12:00:00", "datetime", formats, "d"),
            SqlValue(SqlDateTime{-1, 12'960'000}));
  // Column "other" has no format entry, so even valid ISO text is left unparsed.
  EXPECT_EQ(normalise_sql_date("2024-01-02", "date", formats, "other"),
            SqlValue(std::string("2024-01-02")));
  EXPECT_EQ(sql_datetime_text({-1, 12'960'000}), "1899-12-31T12:00:00");
  EXPECT_EQ(sql_datetime_text({45'291, 14'859'000}), "2024-01-02T13:45:30");
}

// Only date and datetime columns that carry a format are kept. "b" is a string and "c" has no
// format, so both are skipped. The second "a" replaces the first.
TEST(DateFormatsMap, DateColumnsWithFormatLaterWins) {
  const auto map = collect_date_formats({col("a", "date", "%Y"), col("b", "string", "%Y"),
                                         col("c", "datetime"), col("a", "datetime", "%d.%m.%Y")});
  EXPECT_EQ(map, (DateFormats{{"a", "%d.%m.%Y"}}));
}

}  // namespace
}  // namespace dv::sqlimport
