/*
 * Builds a preview of one worksheet. sample_range streams the sheet once and keeps only the range
 * rows the preview will read. preview_excel_data then picks columns and header names from that
 * sample and turns up to 1,000 data rows into JSON objects while guessing each column's type.
 * Last, it settles the potential_datetime guesses before the column analysis runs.
 */
#include "inspect/excel_preview.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <map>

#include "inspect/column_types.h"
#include "inspect/excel_cells.h"
#include "inspect/number_syntax.h"

namespace dv::inspect {
namespace {

constexpr std::uint64_t scan_rows = 1000;
constexpr std::uint64_t max_preview_rows = 50;
constexpr std::uint64_t default_preview_rows = 10;
constexpr std::uint64_t header_rule_rows = 10;

// Clamps at the largest value instead of wrapping, so header_row + 1 and first_data_row + 1000
// stay upper bounds when startRow is huge.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

const xlsx::Cell& empty_cell() {
  static const xlsx::Cell cell;
  return cell;
}

// One pass over the sheet: its bounds, its last non-empty row, and the rows
// the preview reads (the first rows for the header rule, the header row and
// the scanned data rows).
Result<RangeSample> sample_range(const xlsx::Workbook& book, const std::string& sheet,
                                 std::uint64_t header_row, std::uint64_t first_data_row,
                                 std::uint64_t scan_limit) {
  auto reader = book.open_sheet(sheet);
  if (!reader) return reader.take_error();
  RangeSample sample;
  xlsx::SheetRow row;
  std::uint64_t count = 1;
  std::vector<std::uint64_t> kept;
  for (;;) {
    auto got = reader->next_run(row, count);
    if (!got) return got.take_error();
    if (!*got) break;
    sample.bounds.take(row, count);
    // Rows come in ascending order, so the first one is the range's top.
    const std::uint64_t first = row.row - sample.bounds.first_row;
    const std::uint64_t end = first + count;  // a run of `count` equal rows
    if (std::any_of(row.cells.begin(), row.cells.end(),
                    [](const xlsx::PlacedCell& c) { return is_non_empty_cell(c.cell); }))
      sample.last_non_empty = end - 1;
    // The positions of the run that the preview reads.
    kept.clear();
    // Appends the run positions inside [from, to). A run of 5 equal rows at positions 8 to 12
    // keeps 8 and 9 for the header rule, and all five when data starts at 1.
    auto keep = [&](std::uint64_t from, std::uint64_t to) {
      for (std::uint64_t p = std::max(from, first); p < std::min(to, end); ++p) kept.push_back(p);
    };
    keep(0, header_rule_rows);
    keep(header_row, saturating_add(header_row, 1));
    keep(first_data_row, scan_limit);
    // The three windows overlap, so sorting and deduplicating keep each position once and keep
    // sample.rows ascending for cell()'s binary search.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      // Earlier entries copy the run's cells and only the last one moves them, so every copy is
      // made while the cells are still intact.
      if (i + 1 == kept.size() && kept[i] == end - 1) {
        sample.rows.emplace_back(kept[i], std::move(row.cells));
      } else {
        sample.rows.emplace_back(kept[i], row.cells);
      }
    }
  }
  return sample;
}

// The Excel cell types' update rule: the first cell sets the word,
// "datetime" beats everything, anything beats "string", "decimal" beats
// "potential_datetime".
void update_cell_type(ExcelCellTypes& types, const std::string& name, std::string_view word) {
  auto [it, added] = types.emplace(name, std::string(word));
  if (added) return;
  std::string& old = it->second;
  if (old == "string" && word != "string") {
    old = word;
  } else if (word == "datetime" && old != "datetime") {
    old = "datetime";
  } else if (old == "potential_datetime" && word == "decimal") {
    old = "decimal";
  }
}

void resolve_potential_datetimes(ExcelCellTypes& types, const std::vector<json::Value>& rows) {
  for (auto& [name, word] : types) {
    if (word != "potential_datetime") continue;
    std::uint64_t values = 0, date_like = 0, numeric = 0;
    for (const json::Value& row : rows) {
      const json::Value* v = row.find(name);
      if (v == nullptr || !(v->is_string() || v->is_number())) continue;
      ++values;
      if (v->is_number()) {
        ++numeric;
      } else if (v->as_string().find_first_of("-/T") != std::string::npos) {
        ++date_like;
      } else if (is_float_syntax(v->as_string())) {
        ++numeric;
      }
    }
    // More numbers than date-like texts makes the column decimal. Otherwise one date-like text is
    // enough for datetime, and a column with no string or number values falls back to decimal.
    if (values > 0 && numeric > date_like) {
      word = "decimal";
    } else {
      word = date_like > 0 ? "datetime" : "decimal";
    }
  }
}

std::uint64_t file_size_of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

const xlsx::Cell* RangeSample::cell(std::uint64_t row, std::uint64_t column) const {
  // Positions are range-relative. An empty range, or a position past the height or width, answers
  // nullptr, which callers treat apart from an empty cell.
  if (bounds.empty || row >= height() || column >= width()) return nullptr;
  auto r =
      std::lower_bound(rows.begin(), rows.end(), row,
                       [](const auto& entry, std::uint64_t want) { return entry.first < want; });
  if (r == rows.end() || r->first != row) return &empty_cell();
  // The range column is shifted by the range's first sheet column to match the kept cells, and the
  // search needs each row's cells in ascending column order.
  const std::uint64_t sheet_column = bounds.first_column + column;
  auto c = std::lower_bound(
      r->second.begin(), r->second.end(), sheet_column,
      [](const xlsx::PlacedCell& placed, std::uint64_t want) { return placed.column < want; });
  if (c == r->second.end() || c->column != sheet_column) return &empty_cell();
  return &c->cell;
}

std::uint64_t last_header_column(const RangeSample& range, std::uint64_t header_row) {
  const std::uint64_t width = range.width();
  const std::uint64_t rows = std::min<std::uint64_t>(range.height(), header_rule_rows);
  // Walks from the rightmost column leftward, so the first column that qualifies is the answer:
  // width 5 with a header only in C and a value in E's fourth row gives 4.
  for (std::uint64_t column = width; column-- > 0;) {
    const xlsx::Cell* header = range.cell(header_row, column);
    if (header != nullptr && header->kind != xlsx::CellKind::empty) return column;
    for (std::uint64_t row = 0; row < rows; ++row) {
      const xlsx::Cell* c = range.cell(row, column);
      if (c != nullptr && is_non_empty_cell(*c)) return column;
    }
  }
  return width - 1;
}

std::uint64_t last_non_empty_row(const RangeSample& range) {
  return range.last_non_empty.value_or(0);
}

Result<PreviewResult> preview_excel_data(const ExcelPreviewRequest& request) {
  struct stat info {};
  if (::stat(request.file_path.c_str(), &info) != 0) return fail("File does not exist");
  auto book = xlsx::Workbook::open(request.file_path);
  if (!book) return fail_step("Failed to open Excel file", book.error());

  const std::vector<std::string>& sheets = book->sheet_names();
  std::string sheet;
  // A sheet name takes precedence over an index and is not checked against the sheet list here.
  if (request.sheet_name) {
    sheet = *request.sheet_name;
  } else if (request.sheet_index) {
    if (*request.sheet_index >= sheets.size()) return fail("Sheet index out of range");
    sheet = sheets[*request.sheet_index];
  } else {
    if (sheets.empty()) return fail("No worksheets found in Excel file");
    sheet = sheets.front();
  }

  // startRow is one-based over the range, and absent or 0 both mean the first row. startRow 3 with
  // headers gives h 2, data from 3 and a scan limit of 1003.
  const std::uint64_t h = request.start_row && *request.start_row > 0 ? *request.start_row - 1 : 0;
  const bool has_headers = request.has_headers.value_or(true);
  const std::uint64_t first_data_row = has_headers ? h + 1 : h;
  const std::uint64_t scan_limit = saturating_add(first_data_row, scan_rows);
  const std::uint64_t p =
      std::min(request.preview_rows.value_or(default_preview_rows), max_preview_rows);

  auto range = sample_range(*book, sheet, h, first_data_row, scan_limit);
  if (!range) return fail("Failed to read worksheet '" + sheet + "': " + range.error());
  const bool empty = range->bounds.empty;
  const std::uint64_t height = range->height();
  const std::uint64_t width = range->width();
  const bool header_in_use = has_headers && !empty && h < height;

  const std::uint64_t first_column =
      request.start_column ? column_letters_to_index(*request.start_column) : 0;
  std::uint64_t last_column;
  if (request.end_column) {
    last_column = column_letters_to_index(*request.end_column);
  } else if (header_in_use) {
    last_column = last_header_column(*range, h);
  } else {
    last_column = width - 1;
  }
  // Clamping to the last range column stops an endColumn past the data from adding columns; a
  // startColumn past last_column leaves the loop below empty.
  if (empty) {
    last_column = 0;
  } else if (last_column > width - 1) {
    last_column = width - 1;
  }

  std::vector<std::uint64_t> columns;
  std::vector<std::string> headers;
  for (std::uint64_t c = first_column; c <= last_column && first_column <= last_column; ++c) {
    std::string name;
    if (header_in_use) {
      const xlsx::Cell* cell = range->cell(h, c);
      if (cell != nullptr) name = std::string(trim_space(excel_header_text(*cell)));
    }
    // Default names use the range column index, so the range's third column is Column_C whatever
    // its sheet letter.
    if (name.empty()) name = "Column_" + column_index_to_letters(c);
    columns.push_back(c);
    headers.push_back(std::move(name));
  }

  ExcelCellTypes types;
  std::vector<json::Value> scanned;
  PreviewResult result;
  const std::uint64_t preview_end = saturating_add(first_data_row, p);
  for (std::uint64_t r = first_data_row; !empty && r < scan_limit && r < height; ++r) {
    json::Object row;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const xlsx::Cell* cell = range->cell(r, columns[i]);
      if (cell == nullptr) {
        row[headers[i]] = json::Value();
        continue;
      }
      update_cell_type(types, headers[i], excel_cell_type_word(*cell));
      row[headers[i]] = excel_cell_to_text(*cell);
    }
    // Every scanned row feeds the column analysis, but only the first p are answered: previewRows
    // 20 shows 20 rows of up to 1,000.
    if (r < preview_end) result.rows.emplace_back(row);
    scanned.emplace_back(std::move(row));
  }

  if (range->last_non_empty) {
    const std::uint64_t last = last_non_empty_row(*range);
    // With headers, the count is the rows after the header through the last non-empty one: last 12
    // and h 2 give 10, and a last row at or above the header gives 0. With no non-empty row,
    // total_rows keeps its default.
    result.total_rows = has_headers ? (last >= h ? last - h : 0) : last + 1;
  }
  resolve_potential_datetimes(types, scanned);
  result.columns = analyze_columns(headers, scanned, types, std::nullopt);
  result.file_size = file_size_of(request.file_path);
  result.encoding = "Excel";
  return result;
}

}  // namespace dv::inspect
