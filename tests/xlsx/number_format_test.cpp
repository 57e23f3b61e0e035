/*
 * Table-driven checks of the xlsx helpers: which number format codes and built-in format ids count
 * as dates, how references like XFD1048576 parse into zero-based column and row and which ones are
 * refused, and how OOXML _xHHHH_ escapes decode.
 */
#include <gtest/gtest.h>

#include "xlsx/cell_ref.h"
#include "xlsx/number_formats.h"
#include "xlsx/ooxml_text.h"

namespace dv::xlsx {
namespace {

TEST(NumberFormats, DateCodes) {
  struct Case {
    const char* code;
    bool date;
  };
  // Letters inside quotes or after a backslash must not make a code a date, and neither must a
  // bracketed currency section. A bracketed locale prefix in front of date tokens leaves the code
  // a date.
  const Case cases[] = {
      {"yyyy-mm-dd", true},
      {"h:mm AM/PM", true},
      {"[h]:mm", true},
      {"[$-409]d-mmm-yy", true},
      {"General", false},
      {"0.00E+00", false},
      {"#,##0 ;[Red]-#,##0", false},
      {"0.00\" days\"", false},  // the letters are quoted text
      {"0\\d", false},           // an escaped letter is shown as is
      {"_(* #,##0_)", false},
      {"[$€-2] #,##0.00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(is_date_format_code(c.code), c.date);
  }
  // Ids 14 and 22 count as built-in dates; 23 and 49 do not.
  EXPECT_TRUE(is_builtin_date_format(14));
  EXPECT_TRUE(is_builtin_date_format(22));
  EXPECT_FALSE(is_builtin_date_format(23));
  EXPECT_FALSE(is_builtin_date_format(49));
}

TEST(CellRefs, ReadAndRefuse) {
  auto xfd = parse_cell_ref("XFD1048576");
  ASSERT_TRUE(xfd);
  EXPECT_EQ(*xfd->column, 16383u);
  EXPECT_EQ(*xfd->row, 1048575u);
  auto aa = parse_cell_ref("aa7");
  ASSERT_TRUE(aa);
  EXPECT_EQ(*aa->column, 26u);
  EXPECT_EQ(*aa->row, 6u);
  // Refused in turn: one column past XFD, one row past the last, row zero, letters after the row,
  // empty text, and overlong runs of letters or digits.
  for (const char* bad : {"XFE1", "A1048577", "A0", "A1B", "", "ZZZZZZZZZZZZ1", "A99999999999"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_cell_ref(bad));
  }
}

TEST(OoxmlText, Escapes) {
  EXPECT_EQ(decode_escapes("a_x000D_b"), "a\rb");
  // _x005F_ stands for an underscore, so the text after it stays undecoded.
  EXPECT_EQ(decode_escapes("_x005F_x0041_"), "_x0041_");
  // Two escaped UTF-16 halves join into one four-byte UTF-8 character, and a lone high half is
  // replaced.
  EXPECT_EQ(decode_escapes("_xD83D__xDE00_"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(decode_escapes("_xD83D_"), "\xEF\xBF\xBD");
  EXPECT_EQ(decode_escapes("_x00G1_ and _x41"), "_x00G1_ and _x41");
}

}  // namespace
}  // namespace dv::xlsx
