/*
 * Checks the CREATE TABLE text built from column descriptions and the choice and behaviour of
 * per-column converters. Converters are picked first by column name and then by type, and each one
 * turns a raw cell into a JSON value.
 */
#include "sqlimport/table_sql.h"

#include <gtest/gtest.h>

#include <cmath>

#include "model/json/writer.h"

namespace dv::sqlimport {
namespace {

// Columns are nullable and have no date format unless the caller says otherwise.
CsvColumn col(std::string name, std::string type, bool nullable = true,
              std::optional<std::string> format = std::nullopt) {
  return CsvColumn{std::move(name), std::move(type), nullable, std::move(format)};
}

TEST(CreateTable, ColumnLinesTypesAndGuard) {
  const std::vector<CsvColumn> columns = {col("id", "integer", false), col("amount", "decimal"),
                                          col("born", "date"), col("active", "boolean"),
                                          col("seen", "datetime"), col("n", "Integer"),
                                          col("1st name", "text")};
  // Every table gets an rc_id identity key first. Type matching is case-sensitive, so "Integer"
  // and unknown types such as "text" become VARCHAR(255). Names are sanitised, so "1st name"
  // becomes col_1st_name. The nullable flag picks NULL or NOT NULL.
  EXPECT_EQ(build_create_table_sql("people", columns, false),
            "CREATE TABLE [people] (\n"
            "    [rc_id] BIGINT IDENTITY(1,1) PRIMARY KEY,\n"
            "    [id] BIGINT NOT NULL,\n"
            "    [amount] FLOAT NULL,\n"
            "    [born] DATE NULL,\n"
            "    [active] BIT NULL,\n"
            "    [seen] DATETIME NULL,\n"
            "    [n] VARCHAR(255) NULL,\n"
            "    [col_1st_name] VARCHAR(255) NULL\n"
            ");");
  // With the third argument true, a drop guard comes before the CREATE.
  EXPECT_EQ(build_create_table_sql("t", {}, true),
            "IF OBJECT_ID('[t]', 'U') IS NOT NULL DROP TABLE [t];\n"
            "CREATE TABLE [t] (\n"
            "    [rc_id] BIGINT IDENTITY(1,1) PRIMARY KEY,\n"
            "\n);");
}

TEST(CreateTable, HostileTableNameStaysOneIdentifierAndOneLiteral) {
  // "]" is doubled inside the brackets, and inside the OBJECT_ID literal the quote is doubled too.
  // The hostile text thus stays one bracketed identifier and one string literal.
  const std::string sql = build_create_table_sql("x]; DROP TABLE y; --'z", {}, true);
  EXPECT_EQ(sql.substr(0, sql.find('\n')),
            "IF OBJECT_ID('[x]]; DROP TABLE y; --''z]', 'U') IS NOT NULL DROP TABLE "
            "[x]]; DROP TABLE y; --'z];");
}

TEST(Converters, ChosenByNameThenType) {
  // paid and Zip_Code get text although typed integer, while fraction_id keeps decimal. A date
  // with a format gets date_as_text, and a datetime without one gets date_normaliser. qty appears
  // twice and its later type wins.
  const auto map = build_column_converters(
      {col("paid", "integer"), col("fraction_id", "decimal"), col("Zip_Code", "integer"),
       col("qty", "integer"), col("price", "number"), col("ok", "boolean"),
       col("when", "date", true, "%d/%m/%Y"), col("day", "datetime"), col("name", "string"),
       col("qty", "decimal")});
  EXPECT_EQ(map.at("paid"), Converter::text);
  EXPECT_EQ(map.at("fraction_id"), Converter::decimal);
  EXPECT_EQ(map.at("Zip_Code"), Converter::text);
  EXPECT_EQ(map.at("qty"), Converter::decimal);  // the later column of the name
  EXPECT_EQ(map.at("price"), Converter::decimal);
  EXPECT_EQ(map.at("ok"), Converter::boolean);
  EXPECT_EQ(map.at("when"), Converter::date_as_text);
  EXPECT_EQ(map.at("day"), Converter::date_normaliser);
  EXPECT_EQ(map.at("name"), Converter::text);
}

TEST(Converters, CellValues) {
  struct Case {
    Converter k;
    const char* cell;
    const char* json;
  };
  // The integer and decimal converters give 0 or 0.0 rather than null for empty, unparsable or
  // out-of-range cells. The boolean converter keeps unrecognised text such as "N" as a string.
  // date_as_text returns blank cells as null and other cells untrimmed. date_normaliser reads
  // "02/01/2024" as 1 February. The text converter never yields null.
  const Case cases[] = {
      {Converter::integer, " 42 ", "42"},
      {Converter::integer, "-7", "-7"},
      {Converter::integer, "+7", "7"},
      {Converter::integer, "", "0"},
      {Converter::integer, "4.0", "0"},
      {Converter::integer, "-", "0"},
      {Converter::integer, "99999999999999999999", "0"},
      {Converter::decimal, "2.50", "2.5"},
      {Converter::decimal, "1e3", "1000.0"},
      {Converter::decimal, "", "0.0"},
      {Converter::decimal, "abc", "0.0"},
      {Converter::decimal, "inf", "0.0"},
      {Converter::boolean, " YES ", "true"},
      {Converter::boolean, "0", "false"},
      {Converter::boolean, "N", "\"N\""},
      {Converter::date_as_text, "  ", "null"},
      {Converter::date_as_text, " 2024-01-02", "\" 2024-01-02\""},
      {Converter::date_normaliser, " ", "null"},
      {Converter::date_normaliser, "02/01/2024", "\"2024-02-01T00:00:00\""},
      {Converter::text, "", "\"\""},
      {Converter::text, " a ", "\" a \""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_EQ(json::to_string(convert_cell(c.k, c.cell)), c.json);
  }
}

}  // namespace
}  // namespace dv::sqlimport
