/*
 * Checks how CSV file paths and header texts become SQL table and column names, and the helpers
 * those rules rest on. Each table case is run twice, under the root with and without a trailing
 * separator, so both spellings must give the same name. A file outside the root keeps its whole
 * path in its name. Column cases cover words such as Select and NULL that gain a col_ prefix,
 * leading digits, empty or punctuation-only headers, and non-ASCII letters.
 */
#include "sqlimport/names.h"

#include <gtest/gtest.h>

namespace dv::sqlimport {
namespace {

struct TableCase {
  const char* file;  // relative to the root
  const char* table;
};

// A leading digit adds table_ ("2024 report" gives table_2024_report), and names such as Order or
// user add tbl_. Any number of .csv endings is dropped whatever their case. Folders below the root
// are joined to the stem with "_".
TEST(TableNames, FromFileNameAndFolders) {
  const TableCase cases[] = {
      {"sales.csv", "sales"},
      {"2024 report.csv", "table_2024_report"},
      {"Order.CSV", "tbl_Order"},
      {"data.csv.csv", "data"},
      {"data.CSV.csv", "data"},
      {"a.b-c.csv", "a_b_c"},
      {"2024/data.csv", "table_2024_data"},
      {"x/y/data.csv", "x_y_data"},
      {"données.csv", "données"},
      {"report.Csv", "report"},
      {".csv", "imported_table"},
      {"user_id.csv", "user_id"},
      {"select/user.csv", "select_user"},
      {"user.csv", "tbl_user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(table_name_for_csv(std::string("/data/in/") + c.file, "/data/in"), c.table);
    // A root given with a trailing separator is the same root.
    EXPECT_EQ(table_name_for_csv(std::string("/data/in/") + c.file, "/data/in/"), c.table);
  }
}

TEST(TableNames, FileOutsideTheRootUsesItsWholePath) {
  // One underscore comes from the root part and one joins it to "other", so the name starts with
  // two.
  EXPECT_EQ(table_name_for_csv("/other/x.csv", "/data/in"), "__other_x");
}

TEST(TableNames, StemRule) {
  EXPECT_EQ(file_stem_to_table_name(""), "imported_table");
  EXPECT_EQ(file_stem_to_table_name(".csv"), "imported_table");
  // Only the path rule drops a mixed-case extension. Here the dot simply becomes an underscore.
  EXPECT_EQ(file_stem_to_table_name("x.Csv"), "x_Csv");
  EXPECT_EQ(file_stem_to_table_name("٣abc"), "table_٣abc");  // Arabic-Indic digit is numeric
}

// "orders" and "select1" stay unprefixed, so only a whole header equal to such a word gains col_.
// Characters that are not allowed each become one "_", so "###" gives three.
TEST(ColumnNames, FromHeaders) {
  const std::pair<const char*, const char*> cases[] = {
      {"first name", "first_name"}, {"1st", "col_1st"},   {"Select", "col_Select"},
      {"", "unnamed_column"},       {"###", "___"},       {"id", "id"},
      {"a b", "a_b"},               {"a-b", "a_b"},       {"orders", "orders"},
      {"select1", "select1"},       {"NULL", "col_NULL"}, {"Größe", "Größe"},
      {"a]b", "a_b"},               {"\xe2\x84\xaa" "ey", "col_\xe2\x84\xaa" "ey"},  // Kelvin sign lower-cases to k
  };
  for (const auto& [header, column] : cases) {
    SCOPED_TRACE(header);
    EXPECT_EQ(sql_column_name(header), column);
  }
}

// Each disallowed character becomes exactly one underscore whatever its byte length. The two-byte
// é is allowed and stays, while each quote mark becomes one "_".
TEST(ColumnNames, SanitizingKeepsTheLengthInCharacters) {
  EXPECT_EQ(sanitize_identifier_chars("a\xff" "b"), "a_b");  // invalid byte reads as U+FFFD
  EXPECT_EQ(sanitize_identifier_chars("é'\"x"), "é__x");
}

TEST(PathComponents, RootAndSpecialParts) {
  // The root of an absolute path is reported as a backslash. "." parts are dropped, but ".." is
  // kept as written rather than resolved against "b".
  EXPECT_EQ(path_component_texts("/a/./b/../c"),
            (std::vector<std::string>{"\\", "a", "b", "..", "c"}));
  EXPECT_EQ(path_component_texts("./a"), (std::vector<std::string>{".", "a"}));
}

}  // namespace
}  // namespace dv::sqlimport
