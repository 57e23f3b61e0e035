// The workbook reader: open a workbook, list its sheets, and stream a
// sheet's stored cells one row at a time.
//
// Workbook::open chooses the format by the file name's extension, letter for
// letter: "xls" and "xla" are Excel 97-2003 workbooks (BIFF8), "xlsx",
// "xlsm" and "xlam" Office Open XML packages, "xlsb" binary workbooks,
// "ods" OpenDocument spreadsheets; any other extension, or none, is tried
// as each format in turn and fails with "Cannot detect file format" when
// none opens. Every other failure text starts with where it comes from:
// "I/O error: " (the system's message and " (os error N)"), "Xls error: ",
// "Xlsx error: ", "Xlsb error: " or "Ods error: ".
//
// Opening reads the workbook's sheet list, and (but for OpenDocument) its
// styles (which cell formats show dates) and shared strings, which stay in
// memory; sheets are read only when asked for. A stored cell
// is one that holds a value (a formatted cell without one is not stored);
// the used range is the rectangle from the first to the last stored cell.
// Numbers of Excel workbooks (Office Open XML, binary, 97-2003) shown
// through a date or time format are date-time cells, their serials moved to the 1900
// date system in a 1904 workbook;
// OpenDocument dates and times keep their ISO 8601 texts, and repeated
// rows and cells are delivered one by one.
//
// A Workbook is move-only and not thread-safe; a SheetReader needs its
// Workbook to outlive it. Every command opens its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "xlsx/cell.h"

namespace dv::xlsx {

class SheetReader;

// The used range of a sheet, in sheet positions from 0. Empty when the
// sheet stores no cell.
struct SheetBounds {
  bool empty = true;
  std::uint32_t first_row = 0;
  std::uint32_t last_row = 0;
  std::uint32_t first_column = 0;
  std::uint32_t last_column = 0;

  std::uint32_t height() const { return empty ? 0 : last_row - first_row + 1; }
  std::uint32_t width() const { return empty ? 0 : last_column - first_column + 1; }
  // Widens the bounds to take in a row's cells, and the `count` - 1 equal
  // rows after it.
  void take(const SheetRow& row, std::uint64_t count = 1);
};

class Workbook {
 public:
  static Result<Workbook> open(const std::filesystem::path& path);

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  // In workbook order; empty for a workbook without sheets.
  const std::vector<std::string>& sheet_names() const;

  // A reader of the sheet of this name; fails when no sheet bears it.
  Result<SheetReader> open_sheet(std::string_view name) const;

  // One pass over the sheet for its used range.
  Result<SheetBounds> sheet_bounds(std::string_view name) const;

  struct Parts;

 private:
  explicit Workbook(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

class SheetReader {
 public:
  SheetReader(SheetReader&&) noexcept;
  SheetReader& operator=(SheetReader&&) noexcept;
  ~SheetReader();

  // The next row that stores a cell, rows in ascending order; false at the
  // end of the sheet. Fails with the format's prefix ("Xlsx error: ", ...)
  // on a damaged sheet.
  Result<bool> next(SheetRow& row);
  // The same, for the rows row.row to row.row + count - 1 at once, which
  // hold the same cells (an OpenDocument row repeated count times).
  Result<bool> next_run(SheetRow& row, std::uint64_t& count);

  struct State;

 private:
  friend class Workbook;
  explicit SheetReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace dv::xlsx
