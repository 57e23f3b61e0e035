// The workbook reader on workbooks from openpyxl and from a raw package
// builder: cell kinds and values, sheets, used ranges and the failures.
#include "xlsx/workbook.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "workbook_fixtures.h"

namespace dv::xlsx {
namespace {

using test::workbook;

// Converts a zero-based column to letters in bijective base 26, with n one-based. Column 0 gives A
// and 25 gives Z. Column 26 gives n = 27: (27 - 1) % 26 = 0 yields A, then n = 1 yields another A,
// so AA.
std::string letters(std::uint32_t column) {
  std::string out;
  for (std::uint64_t n = column + 1; n > 0; n = (n - 1) / 26)
    out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  return out;
}

// Gives one short text per cell kind to compare with the expected tables. Numbers use the stream's
// default six significant digits, which is why a large value appears as 1.23457e+06.
std::string describe(const Cell& c) {
  std::ostringstream out;
  switch (c.kind) {
    case CellKind::empty:
      return "empty";
    case CellKind::integer:
      out << "int " << c.integer;
      break;
    case CellKind::number:
      out << "num " << c.number;
      break;
    case CellKind::text:
      out << "text '" << c.text << "'";
      break;
    case CellKind::boolean:
      out << (c.boolean ? "true" : "false");
      break;
    case CellKind::date_time:
      // Dates get 12 digits so fractions of a day survive: 45000.75 has seven significant digits
      // and would print as 45000.8 at the default precision.
      out.precision(12);
      out << "date " << c.number;
      break;
    case CellKind::iso_date_time:
      out << "iso '" << c.text << "'";
      break;
    case CellKind::iso_duration:
      out << "duration '" << c.text << "'";
      break;
    case CellKind::error:
      // An error with empty text prints as "error " with nothing after it, as several expected
      // rows show.
      out << "error " << c.text;
      break;
  }
  return out.str();
}

// Every stored cell as "B2=kind value", one row per line.
Result<std::string> dump(const std::string& file, const std::string& sheet) {
  auto book = Workbook::open(file);
  if (!book) return book.take_error();
  auto reader = book->open_sheet(sheet);
  if (!reader) return reader.take_error();
  std::string out;
  SheetRow row;
  for (;;) {
    // next fills the reused row and yields false at the end of the sheet. Any reader error ends
    // the dump with that error instead of the partial text.
    auto got = reader->next(row);
    if (!got) return got.take_error();
    if (!*got) return out;
    for (const PlacedCell& c : row.cells)
      out += letters(c.column) + std::to_string(row.row + 1) + "=" + describe(c.cell) + "; ";
    out += "\n";
  }
}

TEST(Workbook, CellKindsAndValues) {
  struct Case {
    const char* file;
    const char* sheet;
    const char* cells;
  };
  // Each expected string lists a sheet's cells as dump writes them, with "; " after each cell and
  // a newline after each row. The same table stored as xlsx, ods, xls, xlsb or with 1904 dates
  // must give the same cells.
  const Case cases[] = {
      {"strings.xlsx", "S",
       "A1=text 'plain'; B1=text 'bold'; C1=text 'inline'; D1=text 'formula text'; \n"
       "A2=text 'rich '; B2=text ''; C2=text 'a\rb_x0041_'; \n"},
      // Cached formula results count, a formula never calculated and a
      // formatted cell without a value are not stored.
      {"values.xlsx", "V",
       "A1=num 42; B1=num -2.5; C1=true; D1=error #DIV/0!; E1=num 84; \n"
       "A2=date 45000; B2=date 45000.75; C2=num 45000; D2=date 1.5; E2=date 45306.4375; "
       "F2=iso 'not a date'; \n"},
      {"sparse.xlsx", "P", "A1=num 1; B1=num 2; \nC4=num 3; D4=num 4; \n"},
      {"people.xlsx", "Data",
       "A1=text 'Name'; B1=text 'Age'; C1=text 'Joined'; D1=text 'Active'; E1=text 'Score'; \n"
       "A2=text 'Alice'; B2=num 30; C2=date 45000; D2=true; E2=num 12.5; \n"
       "A3=text 'Bob'; B3=num 41; C3=date 45000.75; D3=false; E3=num 3; \n"
       "A4=text 'Cara, \"C\"'; \n"},
      // 1904 workbooks: serials are moved to the 1900 system, so the same
      // day comes out.
      {"mac1904.xlsx", "Sheet", "A1=text 'day'; \nA2=date 45000; \n"},
      {"raw1904.xlsx", "D", "A1=date 45000; \n"},
      {"last_column.xlsx", "Sheet", "XFD2=text 'far'; \n"},
      {"people.ods", "People",
       "A1=text 'Name'; B1=text 'When'; C1=text 'Took'; \n"
       "A2=text 'Ann  Lee\nsecond line'; B2=iso '2023-03-15T18:00:00'; C2=duration 'PT01H30M00S'; "
       "\n"
       "A3=num 2.5; B3=true; C3=num 0.25; D3=num 0.25; \n"
       "A4=num 2.5; B4=true; C4=num 0.25; D4=num 0.25; \n"
       "A5=error #DIV/0!; B5=text 'plain text'; \n"},
      {"people.xls", "Data",
       "A1=text 'Name'; B1=text 'Age'; C1=text 'Joined'; D1=text 'Active'; E1=text 'Score'; \n"
       "A2=text 'Alice'; B2=num 30; C2=date 45000; D2=true; E2=num 12.5; \n"
       "A3=text 'Zoë ☃'; B3=num -7; C3=date 45000.75; D3=false; E3=num 1.23457e+06; \n"},
      {"mac1904.xls", "Data",
       "A1=text 'Name'; B1=text 'Age'; C1=text 'Joined'; D1=text 'Active'; E1=text 'Score'; \n"
       "A2=text 'Alice'; B2=num 30; C2=date 45000; D2=true; E2=num 12.5; \n"
       "A3=text 'Zoë ☃'; B3=num -7; C3=date 45000.75; D3=false; E3=num 1.23457e+06; \n"},
      // MULRK, shared text that turns to two-byte characters in a CONTINUE
      // record, errors, cached formula results, a compound file's mini stream.
      {"raw.xls", "Raw",
       "A1=num 5; B1=num 2.5; C1=date 45000; \nA2=text 'abçd'; B2=error ; C2=true; \n"
       "A3=text 'calc text'; B3=num 84; C3=true; \nB4=text 'label text'; D4=num -2.5; \n"},
      // Binary workbooks: shared and inline strings, RK and real numbers,
      // date formats (built-in and custom, not the cell-style ones), errors,
      // cached formula results, a blank, the last column.
      {"raw.xlsb", "Data",
       "A1=text 'shared one'; B1=text 'inline ☃'; C1=num 42; D1=num -2.5; \n"
       "A3=date 45000; B3=date 45000.75; C3=true; D3=error ; E3=text 'calc'; F3=num 84; \n"
       "B4=text 'ünï ☃ 😀'; XFD4=num 2.5; \n"},
      {"raw1904.xlsb", "Data", "A1=date 45000; \n"},
      {"merged.xlsx", "M", "A1=text 'Title'; \nA2=num 1; B2=num 2; C2=num 3; \n"},
  };
  // ASSERT_TRUE ends the test at the first workbook that fails to open or read, so the cases after
  // it are not checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto got = dump(workbook(c.file), c.sheet);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.cells);
  }
}

TEST(Workbook, LongSharedStringsOfAnExcel9703Workbook) {
  // Strings longer than a record, and more of them than one record holds,
  // continue in CONTINUE records, some switching to two-byte characters.
  auto book = Workbook::open(workbook("people.xls"));
  ASSERT_TRUE(book) << book.error();
  auto reader = book->open_sheet("Long");
  ASSERT_TRUE(reader) << reader.error();
  std::vector<std::string> texts;
  SheetRow row;
  // Each row must hold exactly one cell, and rows must come one after another from 0, so texts[i]
  // is the cell of row i.
  for (;;) {
    auto got = reader->next(row);
    ASSERT_TRUE(got) << got.error();
    if (!*got) break;
    ASSERT_EQ(row.cells.size(), 1u);
    EXPECT_EQ(row.row, texts.size());
    texts.push_back(row.cells[0].cell.text);
  }
  // Expects 1502 rows: a 9000-character string, then 5000 two-byte é characters followed by "end",
  // then "string 0" to "string 1499".
  ASSERT_EQ(texts.size(), 1502u);
  EXPECT_EQ(texts[0], std::string(9000, 'x'));
  std::string accents;
  for (int i = 0; i < 5000; ++i) accents += "é";
  EXPECT_EQ(texts[1], accents + "end");
  EXPECT_EQ(texts[2], "string 0");
  EXPECT_EQ(texts[1501], "string 1499");
}

TEST(Workbook, SheetNamesAndBounds) {
  auto book = Workbook::open(workbook("people.xlsx"));
  ASSERT_TRUE(book) << book.error();
  // Names come in workbook order, including a sheet with no cells.
  EXPECT_EQ(book->sheet_names(), (std::vector<std::string>{"Data", "Summary", "Sheet1"}));
  // A sheet with no cells reports empty and a height of 0.
  auto empty = book->sheet_bounds("Sheet1");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty);
  EXPECT_EQ(empty->height(), 0u);

  auto offset = Workbook::open(workbook("offset.xlsx"));
  ASSERT_TRUE(offset);
  auto b = offset->sheet_bounds("Offset");
  ASSERT_TRUE(b) << b.error();
  // Bounds are zero-based: first_row 2 is row 3, so a 4 by 3 block spans rows 3 to 6 and columns C
  // to E.
  EXPECT_EQ(b->first_row, 2u);
  EXPECT_EQ(b->first_column, 2u);
  EXPECT_EQ(b->height(), 4u);
  EXPECT_EQ(b->width(), 3u);

  // Repeated rows are counted without being read one by one.
  auto repeated = Workbook::open(workbook("repeated.ods"));
  ASSERT_TRUE(repeated) << repeated.error();
  auto all = repeated->sheet_bounds("R");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->height(), max_rows);
  EXPECT_EQ(all->width(), max_columns);

  // A workbook without sheets still opens; only its name list is empty.
  auto none = Workbook::open(workbook("no_sheets.xlsx"));
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->sheet_names().empty());
}

TEST(Workbook, FormatChoiceAndOpenFailures) {
  // Upper-case and unknown extensions are tried in turn and still open.
  struct Opens {
    const char* file;
    std::vector<std::string> sheets;
  };
  const Opens opens[] = {
      {"PEOPLE.XLSX", {"Data", "Summary", "Sheet1"}},
      {"people.bin", {"Data", "Summary", "Sheet1"}},
      {"people.ods", {"People", "Second"}},
      {"people_ods.bin", {"People", "Second"}},
      {"people.xls", {"Data", "Summary", "Long", "Empty"}},
      {"people_xls.bin", {"Data", "Summary", "Long", "Empty"}},
      {"raw_xlsb.bin", {"Data"}},
  };
  // Each file must open and list its sheets in order, whatever its name suggests about the format.
  for (const Opens& o : opens) {
    SCOPED_TRACE(o.file);
    auto book = Workbook::open(workbook(o.file));
    ASSERT_TRUE(book) << book.error();
    EXPECT_EQ(book->sheet_names(), o.sheets);
  }
  struct Case {
    std::string file;
    const char* error;
  };
  // Open failures are compared as full message text, so the exact wording of each reader's errors
  // is part of what is tested.
  const Case cases[] = {
      {workbook("missing.xlsx"), "I/O error: No such file or directory (os error 2)"},
      {workbook("not_a_zip.xlsx"), "Xlsx error: Not a zip archive"},
      {workbook("not_a_zip.dat"), "Cannot detect file format"},
      {workbook("no_workbook.xlsx"), "Xlsx error: the package holds no workbook part"},
      {workbook("no_content.ods"), "Ods error: the package holds no content part"},
      {workbook("not_a_zip.ods"), "Ods error: Not a zip archive"},
      {workbook("not_ole.xls"), "Xls error: the file is too short for an Excel 97-2003 workbook"},
      {workbook("cut.xls"), "Xls error: a sector of the compound document lies beyond its end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto book = Workbook::open(c.file);
    ASSERT_FALSE(book);
    EXPECT_EQ(book.error(), c.error);
  }
}

TEST(Workbook, SheetReadFailures) {
  struct Case {
    const char* file;
    const char* sheet;
    const char* error;
  };
  const Case cases[] = {
      {"people.xlsx", "Nope", "Xlsx error: the workbook has no sheet named 'Nope'"},
      {"missing_part.xlsx", "Gone", "Xlsx error: the part of sheet 'Gone' is missing"},
      {"bad_xml.xlsx", "B",
       "Xlsx error: xl/worksheets/sheet1.xml: mismatched tag at line 1 column 257"},
      {"beyond_xfd.xlsx", "W",
       "Xlsx error: xl/worksheets/sheet1.xml: cell reference 'XFE1' is outside the sheet"},
      {"out_of_order.xlsx", "O", "Xlsx error: xl/worksheets/sheet1.xml: row 2 comes after row 3"},
      {"cut.xlsb", "Data",
       "Xlsb error: xl/worksheets/sheet1.bin: a record runs past the end of the part"},
      {"bad_string.xlsx", "T",
       "Xlsx error: xl/worksheets/sheet1.xml: cell A1 names shared string '7', which the "
       "workbook lacks"},
  };
  // These workbooks open without error. The failure appears only while dump reads the named sheet,
  // and the message names the part and, for XML, the line and column.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto got = dump(workbook(c.file), c.sheet);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace dv::xlsx
