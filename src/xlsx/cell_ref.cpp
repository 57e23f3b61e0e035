/*
 * Parses an A1 reference into an optional zero-based column and row, refusing anything but letters
 * followed by digits and any cell past XFD1048576.
 */
#include "xlsx/cell_ref.h"

#include <string>

#include "xlsx/cell.h"

namespace dv::xlsx {

Result<CellRef> parse_cell_ref(std::string_view ref) {
  auto refused = [&](std::string_view why) {
    return fail("cell reference '" + std::string(ref) + "' " + std::string(why));
  };
  CellRef out;
  std::size_t i = 0;
  std::uint64_t column = 0;
  // Seven letters already pass every sheet's width; stopping there keeps the
  // arithmetic small for a reference of any length.
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    if (i >= 7) return refused("is outside the sheet");
    // Letters count in bijective base 26. For "XFD" this gives 24*676 + 6*26 + 4 = 16384, the
    // widest column, which is stored as 16383.
    column = column * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
  }
  if (i > 0) {
    if (column > max_columns) return refused("is outside the sheet");
    out.column = static_cast<std::uint32_t>(column - 1);
  }
  if (i < ref.size()) {
    std::uint64_t row = 0;
    for (std::size_t j = i; j < ref.size(); ++j) {
      char c = ref[j];
      if (c < '0' || c > '9') return refused("does not read");
      // A ninth digit is refused at once, which also keeps `row` far from overflow.
      if (j - i >= 8) return refused("is outside the sheet");
      row = row * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // A zero row, such as "A0", is refused.
    if (row == 0) return refused("does not read");
    if (row > max_rows) return refused("is outside the sheet");
    out.row = static_cast<std::uint32_t>(row - 1);
  }
  // Empty text reads neither part and is refused.
  if (!out.column && !out.row) return refused("does not read");
  return out;
}

}  // namespace dv::xlsx
