// preview_excel_data: a window of one worksheet's used range, its columns
// typed from their cells and from the column analysis.
//
// Rows and columns count from the used range's top-left cell: startRow 1
// and startColumn "A" are its first row and column. With headers, the row
// startRow holds the names (trimmed; an empty one becomes "Column_{letters}"),
// and the rows after it are data. At most 1,000 data rows are analysed and
// min(previewRows, 50) of them (10 when absent) answered; total_rows counts
// the data rows through the last row that holds a non-empty cell, over the
// whole range. The sheet is streamed once and only the rows the window
// needs are held. Failures: "File does not exist", "Failed to open Excel
// file: {e}", "Sheet index out of range", "No worksheets found in Excel
// file", "Failed to read worksheet '{name}': {e}". Console lines are the
// column analysis's. Keeps no state; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "model/inspect.h"
#include "xlsx/cell.h"
#include "xlsx/workbook.h"

namespace dv::inspect {

struct ExcelPreviewRequest {
  std::string file_path;
  std::optional<std::string> sheet_name;
  std::optional<std::uint64_t> sheet_index;
  std::optional<bool> has_headers;
  std::optional<std::uint64_t> start_row;
  std::optional<std::uint64_t> end_row;  // read, bounds nothing
  std::optional<std::string> start_column;
  std::optional<std::string> end_column;
  std::optional<std::uint64_t> preview_rows;
};

Result<PreviewResult> preview_excel_data(const ExcelPreviewRequest& request);

// The rows of a used range that a preview looks at, by their position in
// the range (from 0); the cells keep their sheet columns.
struct RangeSample {
  xlsx::SheetBounds bounds;
  std::vector<std::pair<std::uint64_t, std::vector<xlsx::PlacedCell>>> rows;  // ascending
  std::optional<std::uint64_t> last_non_empty;  // range position of the last such row

  std::uint64_t height() const { return bounds.height(); }
  std::uint64_t width() const { return bounds.width(); }
  // nullptr for a position outside the range; an empty cell for a position
  // inside it that stores nothing (or was not kept).
  const xlsx::Cell* cell(std::uint64_t row, std::uint64_t column) const;
};

// The last column worth showing: the last one whose header cell is present
// and not empty, or that holds a non-empty cell in the range's first 10
// rows; width - 1 when none does.
std::uint64_t last_header_column(const RangeSample& range, std::uint64_t header_row);
// The last row holding a non-empty cell; 0 when none does.
std::uint64_t last_non_empty_row(const RangeSample& range);

}  // namespace dv::inspect
