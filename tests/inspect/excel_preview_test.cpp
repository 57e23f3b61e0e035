// Workbook inspection and preview: the window over the used range, header
// names, cell values and types, row counts, validation and the failures.
#include "inspect/excel_preview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../xlsx/workbook_fixtures.h"
#include "inspect/excel_cells.h"
#include "inspect/excel_commands.h"

namespace dv::inspect {
namespace {

using test::workbook;

// Joins the column names with |, so an empty column list gives an empty string.
std::string names_of(const PreviewResult& r) {
  std::string out;
  for (const CsvColumn& c : r.columns) out += (out.empty() ? "" : "|") + c.name;
  return out;
}

// Like names_of, but each entry is the type word, followed by a space and the format when one is
// set.
std::string types_of(const PreviewResult& r) {
  std::string out;
  for (const CsvColumn& c : r.columns)
    out += (out.empty() ? "" : "|") + c.type + (c.format ? " " + *c.format : "");
  return out;
}

// A request for a fixture workbook with every other field left at its default.
ExcelPreviewRequest on(const std::string& file) {
  ExcelPreviewRequest r;
  r.file_path = workbook(file);
  return r;
}

TEST(ExcelPreview, NamesValuesAndTypes) {
  auto r = preview_excel_data(on("preview.xlsx"));
  ASSERT_TRUE(r) << r.error();
  // Trimmed names, defaults for empty header cells, a number, an error and
  // a date-time as header texts, the last column found through a data cell.
  EXPECT_EQ(names_of(*r),
            "Name|Column_B|Age|2024|Error|Dup|Dup|2023-03-15 18:00:00|Later|Column_J");
  EXPECT_EQ(types_of(*r),
            "string|string|decimal|datetime %Y-%m-%d %H:%M:%S|string|string|string|decimal|"
            "datetime %Y-%m-%d %H:%M:%S|string");
  // Number cells print with a trailing .0, date-time cells become text, an empty column is null in
  // every row, and the two columns named Dup share one key in each record.
  EXPECT_EQ(
      json::to_text(r->rows),
      R"([{"2023-03-15 18:00:00":12.5,"2024":"2023-03-15","Age":30.0,"Column_B":null,)"
      R"("Column_J":"beyond header","Dup":"second","Error":"Error","Later":null,"Name":"x"},)"
      R"({"2023-03-15 18:00:00":3.0,"2024":"2023-03-15 12:00:00","Age":"12","Column_B":null,)"
      R"("Column_J":null,"Dup":null,"Error":null,"Later":7.0,"Name":"y"},)"
      R"({"2023-03-15 18:00:00":null,"2024":"2023-03-15 07:59:59","Age":"abc","Column_B":null,)"
      R"("Column_J":null,"Dup":null,"Error":null,"Later":"2023-03-16 00:00:00","Name":"z"}])");
  EXPECT_EQ(r->total_rows, 3u);
  EXPECT_EQ(r->encoding, "Excel");
  EXPECT_EQ(r->file_size, std::filesystem::file_size(workbook("preview.xlsx")));
}

TEST(ExcelPreview, Windows) {
  struct Case {
    const char* name;
    ExcelPreviewRequest request;
    std::string names;
    std::string rows;  // empty: not checked
    std::uint64_t total_rows;
  };
  // Copies the default request for file and lets set adjust it, so each case lists only the fields
  // it changes.
  auto with = [](const char* file, auto&& set) {
    ExcelPreviewRequest r = on(file);
    set(r);
    return r;
  };
  const std::vector<Case> cases = {
      {"the used range's top-left cell is window A1", on("offset.xlsx"), "id_code|value|when",
       R"([{"id_code":"a1","value":1.5,"when":null},{"id_code":null,"value":null,"when":null},)"
       R"({"id_code":"a3","value":null,"when":"2024-01-15 10:30:00"}])",
       3},
      {"header row 3 of the range", with("people.xlsx", [](auto& r) { r.start_row = 3; }),
       "Bob|41|2023-03-15 18:00:00|false|3",
       R"([{"2023-03-15 18:00:00":null,"3":null,"41":null,"Bob":"Cara, \"C\"","false":null}])", 1},
      {"no header row counts from the range's first row",
       with("people.xlsx",
            [](auto& r) {
              // Without a header row total_rows is 4, every row of the range, even though the
              // preview starts at row 3 and shows two rows.
              r.has_headers = false;
              r.start_row = 3;
              r.end_column = "B";
            }),
       "Column_A|Column_B",
       R"([{"Column_A":"Bob","Column_B":41.0},{"Column_A":"Cara, \"C\"","Column_B":null}])", 4},
      {"columns B to D",
       with("people.xlsx",
            [](auto& r) {
              // Zero preview rows still return the column names and the full count of 3.
              r.start_column = "B";
              r.end_column = "D";
              r.preview_rows = 0;
            }),
       "Age|Joined|Active", "[]", 3},
      {"an end column beyond the range",
       with("people.xlsx",
            [](auto& r) {
              // An end column past the used range stops at its last column, Score.
              r.end_column = "ZZ";
              r.preview_rows = 1;
            }),
       "Name|Age|Joined|Active|Score",
       R"([{"Active":true,"Age":30.0,"Joined":"2023-03-15 00:00:00","Name":"Alice","Score":12.5}])",
       3},
      {"a start column beyond the range",
       with("people.xlsx", [](auto& r) { r.start_column = "F"; }), "", "[{},{},{}]", 3},
      {"lower-case letters are not folded",
       with("people.xlsx", [](auto& r) { r.start_column = "b"; }), "", "[{},{},{}]", 3},
      {"the 27th default name",
       with("wide.xlsx",
            [](auto& r) {
              // Column Z is index 25, so the next default name is Column_AA.
              r.has_headers = false;
              r.start_column = "Z";
            }),
       "Column_Z|Column_AA", R"([{"Column_AA":27.0,"Column_Z":26.0}])", 1},
      {"an OpenDocument sheet: ISO texts, repeated cells, an error", on("people.ods"),
       "Name|When|Took|Column_D",
       R"([{"Column_D":null,"Name":"Ann  Lee\nsecond line","Took":"PT01H30M00S",)"
       R"("When":"2023-03-15T18:00:00"},{"Column_D":0.25,"Name":2.5,"Took":0.25,"When":true},)"
       R"({"Column_D":0.25,"Name":2.5,"Took":0.25,"When":true},)"
       R"({"Column_D":null,"Name":"Error","Took":null,"When":"plain text"}])",
       4},
      {"a repeated OpenDocument row stands for a million rows",
       with("repeated.ods",
            [](auto& r) {
              // The count follows the repeated row, giving 1048575 data rows, while the preview
              // returns only the two asked for.
              r.end_column = "B";
              r.preview_rows = 2;
            }),
       "v|Column_B", R"([{"Column_B":1.0,"v":1.0},{"Column_B":1.0,"v":1.0}])", 1048575},
      {"an Excel 97-2003 sheet", with("people.xls", [](auto& r) { r.preview_rows = 1; }),
       "Name|Age|Joined|Active|Score",
       R"([{"Active":true,"Age":30.0,"Joined":"2023-03-15 00:00:00","Name":"Alice","Score":12.5}])",
       2},
      {"an empty sheet", with("people.xlsx", [](auto& r) { r.sheet_name = "Sheet1"; }), "Column_A",
       "[]", 0},
      {"an empty sheet without headers",
       with("people.xlsx",
            [](auto& r) {
              // Index 2 picks the third sheet, Sheet1, which is empty, so even without headers one
              // default column comes back.
              r.sheet_index = 2;
              r.has_headers = false;
            }),
       "Column_A", "[]", 0},
      {"a sheet name wins over the index",
       with("people.xlsx",
            [](auto& r) {
              // Index 5 is past the three sheets, yet no error follows because the name is used
              // instead.
              r.sheet_name = "Summary";
              r.sheet_index = 5;
            }),
       "total|2", "[]", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = preview_excel_data(c.request);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(names_of(*r), c.names);
    if (!c.rows.empty()) {
      EXPECT_EQ(json::to_text(r->rows), c.rows);
    }
    EXPECT_EQ(r->total_rows, c.total_rows);
  }
}

TEST(ExcelPreview, RowLimits) {
  struct Case {
    std::optional<std::uint64_t> preview_rows;
    std::size_t answered;
  };
  // With no preview_rows set, 10 rows come back, and a request for 80 is capped at 50, while the
  // row count stays 5000 in every case.
  for (const Case& c : {Case{std::nullopt, 10}, Case{80, 50}, Case{0, 0}}) {
    SCOPED_TRACE(c.answered);
    ExcelPreviewRequest request = on("big.xlsx");
    request.preview_rows = c.preview_rows;
    ::testing::internal::CaptureStdout();
    auto r = preview_excel_data(request);
    std::string console = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->rows.size(), c.answered);
    EXPECT_EQ(r->total_rows, 5000u);
    // The analysis sees the first 1,000 data rows whatever is answered.
    EXPECT_NE(console.find("Debug: Starting column analysis for 2 headers with 1000 rows"),
              std::string::npos);
    EXPECT_EQ(types_of(*r), "decimal|string");
  }
}

TEST(ExcelPreview, Failures) {
  struct Case {
    const char* name;
    ExcelPreviewRequest request;
    std::string error;
  };
  auto with = [](const char* file, auto&& set) {
    ExcelPreviewRequest r = on(file);
    set(r);
    return r;
  };
  const std::vector<Case> cases = {
      {"missing file", on("missing.xlsx"), "File does not exist"},
      {"not a workbook", on("not_a_zip.xlsx"),
       "Failed to open Excel file: Xlsx error: Not a zip archive"},
      {"index past the sheets", with("people.xlsx", [](auto& r) { r.sheet_index = 3; }),
       "Sheet index out of range"},
      {"no sheets", on("no_sheets.xlsx"), "No worksheets found in Excel file"},
      {"no such sheet", with("people.xlsx", [](auto& r) { r.sheet_name = "Nope"; }),
       "Failed to read worksheet 'Nope': Xlsx error: the workbook has no sheet named 'Nope'"},
      {"damaged sheet", on("bad_xml.xlsx"),
       "Failed to read worksheet 'B': Xlsx error: xl/worksheets/sheet1.xml: mismatched tag at line "
       "1 column 257"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = preview_excel_data(c.request);
    ASSERT_FALSE(r);
    // Errors are compared in full, including the reader's own text after the prefix.
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ExcelValidation, Outcomes) {
  struct Case {
    const char* file;
    std::string json;
  };
  // Fields shared by every failed validation: nothing is detected when the workbook cannot be
  // read.
  const std::string bad =
      R"(,"detected_delimiter":null,"detected_encoding":null,"estimated_rows":null,"has_header":null})";
  auto good = [](int rows) {
    return R"({"is_valid":true,"error":null,"detected_delimiter":null,"detected_encoding":"Excel","estimated_rows":)" +
           std::to_string(rows) + R"(,"has_header":true})";
  };
  // estimated_rows counts every sheet row including the header, one more than the preview's
  // total_rows: 4 against 3 for people.xlsx, 5001 against 5000 for big.xlsx and 1048576 against
  // 1048575 for repeated.ods. A damaged sheet gives only a short message here, where the preview
  // passes the reader's text through.
  const std::vector<Case> cases = {
      {"people.xlsx", good(4)},
      {"offset.xlsx", good(4)},  // sheet rows 3 to 6
      {"big.xlsx", good(5001)},
      {"repeated.ods", good(1048576)},
      {"people.xls", good(3)},
      {"empty_first.xlsx", good(0)},  // only the first sheet counts
      {"missing.xlsx", R"({"is_valid":false,"error":"File does not exist")" + bad},
      {"not_a_zip.xlsx",
       R"({"is_valid":false,"error":"Failed to open Excel file: Xlsx error: Not a zip archive")" +
           bad},
      {"no_sheets.xlsx", R"({"is_valid":false,"error":"No worksheets found in Excel file")" + bad},
      {"bad_xml.xlsx", R"({"is_valid":false,"error":"Failed to read worksheet data")" + bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(json::to_text(validate_excel_file(workbook(c.file))), c.json);
  }
}

TEST(ExcelCells, SerialsLettersAndNumbers) {
  struct Serial {
    double v;
    const char* text;
  };
  // Whole serials become midnight dates and the fraction gives the time of day; a fraction just
  // under the next day rounds up to that day's midnight, a negative serial prints as the base
  // date, and 1e10 comes back as plain number text.
  for (const Serial& s :
       {Serial{45000, "2023-03-15 00:00:00"}, Serial{45000.75, "2023-03-15 18:00:00"},
        Serial{45000.999999999, "2023-03-16 00:00:00"}, Serial{0.5, "1899-12-30 12:00:00"},
        Serial{1e10, "10000000000"}, Serial{-0.25, "1899-12-30 00:00:00"}}) {
    SCOPED_TRACE(s.v);
    EXPECT_EQ(excel_datetime_to_text(s.v), s.text);
  }
  struct Letters {
    const char* letters;
    std::uint64_t index;
  };
  for (const Letters& l :
       {Letters{"A", 0}, Letters{"Z", 25}, Letters{"AA", 26}, Letters{"AZ", 51}, Letters{"BA", 52},
        Letters{"a", 32}, Letters{"", std::numeric_limits<std::uint64_t>::max()}}) {
    SCOPED_TRACE(l.letters);
    EXPECT_EQ(column_letters_to_index(l.letters), l.index);
  }
  // Indices round-trip through letters across the one, two and three letter boundaries, up to
  // 16383, written XFD.
  for (std::uint64_t i : {0ull, 25ull, 26ull, 701ull, 702ull, 16383ull})
    EXPECT_EQ(column_letters_to_index(column_index_to_letters(i)), i);
  EXPECT_EQ(column_index_to_letters(16383), "XFD");
  // number_text drops a zero fraction and never uses exponent notation, even for 1e20 and 1e-7.
  EXPECT_EQ(number_text(12.0), "12");
  EXPECT_EQ(number_text(0.1), "0.1");
  EXPECT_EQ(number_text(1e20), "100000000000000000000");
  EXPECT_EQ(number_text(1e-7), "0.0000001");

  xlsx::Cell inf;
  inf.kind = xlsx::CellKind::number;
  inf.number = std::numeric_limits<double>::infinity();
  // A non-finite number cell prints as 0.
  EXPECT_EQ(json::to_text(excel_cell_to_text(inf)), "0");
  xlsx::Cell boundary = inf;
  boundary.number = 25567;
  // A number cell of 25567 prints as a date and is typed potential_datetime, while 47482.5 stays a
  // number.
  EXPECT_EQ(json::to_text(excel_cell_to_text(boundary)), R"("1969-12-30")");
  EXPECT_EQ(excel_cell_type_word(boundary), "potential_datetime");
  boundary.number = 47482.5;
  EXPECT_EQ(json::to_text(excel_cell_to_text(boundary)), "47482.5");
}

}  // namespace
}  // namespace dv::inspect
