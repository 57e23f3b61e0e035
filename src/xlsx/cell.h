// The cell model of the workbook reader.
//
// A stored cell is one of: integer, floating-point number, text, boolean,
// date-time (the serial day number in the 1900 date system, the time as the
// fraction; a 1904 workbook's serials are moved to the 1900 system), ISO
// date-time text, ISO duration text, or a formula error. `empty` stands for
// a position inside a sheet's used range that holds no value. Plain value
// types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dv::xlsx {

enum class CellKind {
  empty,
  integer,
  number,
  text,
  boolean,
  date_time,
  iso_date_time,
  iso_duration,
  error
};

struct Cell {
  CellKind kind = CellKind::empty;
  std::int64_t integer = 0;
  double number = 0;  // number and date_time (serial)
  bool boolean = false;
  std::string text;  // text and the ISO texts; the error's code for error
};

// A stored cell and its column (from 0, sheet column A).
struct PlacedCell {
  std::uint32_t column = 0;
  Cell cell;
};

// One sheet row that holds at least one stored cell: its row (from 0,
// sheet row 1) and its cells in ascending column order, one per column.
struct SheetRow {
  std::uint32_t row = 0;
  std::vector<PlacedCell> cells;
};

// Largest sheet an Office Open XML workbook can hold: XFD1048576.
inline constexpr std::uint32_t max_columns = 16384;
inline constexpr std::uint32_t max_rows = 1048576;

}  // namespace dv::xlsx
