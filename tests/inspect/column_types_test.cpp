/*
 * Checks column type inference: which column names are forced to text, which type and date format
 * infer_column_type picks from text and JSON-typed values with and without workbook cell words,
 * and that analyze_columns returns one column per header for either row form. Each case fixes an
 * expected type text such as integer, decimal, string, boolean, date or datetime.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inspect/column_types.h"

namespace dv::inspect {
namespace {

// Builds rows that each hold the single key `name`, so the column under test is the only one
// present.
std::vector<json::Value> column_of(const std::string& name, const std::vector<json::Value>& values) {
  std::vector<json::Value> rows;
  for (const auto& v : values) {
    json::Object row;
    row.emplace(name, v);
    rows.emplace_back(std::move(row));
  }
  return rows;
}

// Short form for a text cell.
json::Value s(const char* text) { return json::Value(std::string(text)); }

// Names with an ID or Code word, and Label Text, are forced to string; id or code inside longer
// words such as identity, postcode or barcode are not, nor are fraction_id and Id Fraction.
TEST(ForcedStringName, IdAndCodeColumns) {
  for (const char* name : {"ID", "Patient_ID", "id_number", "Code", "zip_code", "code_set",
                           "Label Text", "id x", "x id"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(forced_string_name(name));
  }
  for (const char* name : {"fraction_id", "Id Fraction", "identity", "postcode", "barcode"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(forced_string_name(name));
  }
}

// Worked cases: one empty text among 1 and 2 gives decimal, not integer; a number and a word give
// decimal, not string; four dates of five give date with %Y-%m-%d while three of five give string;
// 18446744073709551615 as a JSON number is decimal, but a 20-digit text is integer. Every result
// is nullable.
TEST(InferColumnType, TextDecision) {
  struct Case {
    const char* name;
    std::vector<json::Value> values;
    std::string type;
    std::optional<std::string> format;
  };
  const std::vector<Case> cases = {
      {"whole numbers", {s("1"), s("2"), s("3")}, "integer", std::nullopt},
      {"an empty text makes it decimal", {s("1"), s("2"), s("")}, "decimal", std::nullopt},
      {"fraction", {s("1.5"), s("2")}, "decimal", std::nullopt},
      {"number and word", {s("12"), s("abc")}, "decimal", std::nullopt},
      {"words", {s("abc"), s("def")}, "string", std::nullopt},
      {"boolean texts are text", {s("true"), s("false")}, "string", std::nullopt},
      {"json booleans", {json::Value(true), json::Value(false)}, "boolean", std::nullopt},
      {"boolean with number", {json::Value(true), json::Value(1)}, "string", std::nullopt},
      {"json numbers", {json::Value(1), json::Value(2.0), json::Value(-3)}, "integer", std::nullopt},
      {"u64 beyond i64", {json::Value(18446744073709551615ull)}, "decimal", std::nullopt},
      {"20-digit text is whole", {s("12345678901234567890")}, "integer", std::nullopt},
      {"leading blank is text", {s(" 42")}, "string", std::nullopt},
      {"four of five dates", {s("2024-01-15"), s("2024-02-20"), s("2024-03-05"), s("2024-04-01"), s("")},
       "date", "%Y-%m-%d"},
      {"three of five dates", {s("2024-01-15"), s("2024-02-20"), s("2024-03-05"), s(""), s("")},
       "string", std::nullopt},
      {"a date-like decimal", {s("10"), s("20"), s("1234.56")}, "string", std::nullopt},
      {"nulls only", {json::Value(), json::Value()}, "string", std::nullopt},
      {"objects are text", {json::Value(json::Object{}), s("1")}, "decimal", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No workbook words and no fourth argument, so only the values decide.
    auto col = infer_column_type("value", column_of("value", c.values), std::nullopt, std::nullopt);
    EXPECT_EQ(col.type, c.type);
    EXPECT_EQ(col.format, c.format);
    EXPECT_TRUE(col.nullable);
  }
}

// A datetime word yields datetime with a time format and a boolean word yields boolean even for
// the text x, while potential_datetime and string words leave numbers as decimal. Once words are
// given, whole JSON numbers come out decimal even for a column absent from the map, and a code
// name forces string over any value.
TEST(InferColumnType, WorkbookWordsAndDecision) {
  ExcelCellTypes words = {{"a", "potential_datetime"}, {"b", "datetime"}, {"c", "string"},
                          {"d", "boolean"}};
  struct Case {
    std::string column;
    std::vector<json::Value> values;
    std::string type;
    std::optional<std::string> format;
  };
  const std::vector<Case> cases = {
      {"a", {json::Value(45000.5)}, "decimal", std::nullopt},
      {"b", {json::Value(45000.5)}, "datetime", "%Y-%m-%d %H:%M:%S"},
      {"c", {json::Value(1), json::Value(2)}, "decimal", std::nullopt},
      {"d", {s("x")}, "boolean", std::nullopt},
      {"not_in_map", {json::Value(1), json::Value(2)}, "decimal", std::nullopt},
      {"not_in_map", {json::Value(true)}, "boolean", std::nullopt},
      {"not_in_map", {s("2024-01-15"), s("2024-01-16")}, "date", "%Y-%m-%d"},
      {"code_x", {json::Value(1)}, "string", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    auto col = infer_column_type(c.column, column_of(c.column, c.values), words, std::nullopt);
    EXPECT_EQ(col.type, c.type);
    EXPECT_EQ(col.format, c.format);
  }
}

TEST(AnalyzeColumns, OneColumnPerHeaderInOrderForEitherRowForm) {
  std::vector<std::string> headers = {"n", "missing", "Patient_ID"};
  json::Object row;
  row.emplace("n", s("5"));
  row.emplace("Patient_ID", s("7"));
  std::vector<json::Value> rows = {json::Value(row)};
  std::vector<RowMap> maps = {{{"n", s("5")}, {"Patient_ID", s("7")}}};
  // Both overloads, JSON object rows and RowMap rows, must give the same three columns.
  for (const auto& cols : {analyze_columns(headers, rows, std::nullopt, std::nullopt),
                           analyze_columns(headers, maps, std::nullopt, std::nullopt)}) {
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0], (CsvColumn{"n", "integer", true, std::nullopt}));
    // A header with no value in any row comes out as nullable string.
    EXPECT_EQ(cols[1], (CsvColumn{"missing", "string", true, std::nullopt}));
    // Patient_ID stays string though its value 7 is a whole number.
    EXPECT_EQ(cols[2], (CsvColumn{"Patient_ID", "string", true, std::nullopt}));
  }
}

}  // namespace
}  // namespace dv::inspect
