// OpenDocument spreadsheets: every sheet is a table of "content.xml", its
// rows and cells possibly repeated ("number-rows-repeated",
// "number-columns-repeated"). Float, percentage and currency cells are
// numbers; date and time cells keep their ISO 8601 texts (date-time and
// duration); errors are marked by the calc extension's value type.
#include <algorithm>
#include <cstdint>

#include "xlsx/workbook_parts.h"

namespace dv::xlsx {
namespace {

// Every sheet reads this one part; a SheetEntry tells its sheet apart by ordinal.
constexpr const char* content_part = "content.xml";

// An attribute by local name whose namespace name contains `space`
// ("office", "calcext", "table").
std::optional<std::string_view> attr(const char** attrs, std::string_view space,
                                     std::string_view local) {
  // Attributes come as name/value pairs ending in a null, with names read as "namespace|local". A
  // name without a bar never matches.
  for (const char** a = attrs; a != nullptr && *a != nullptr; a += 2) {
    std::string_view name(a[0]);
    std::size_t cut = name.rfind('|');
    if (cut == std::string_view::npos) continue;
    // The namespace test is containment, so any namespace name holding `space` matches.
    if (name.substr(cut + 1) == local && name.substr(0, cut).find(space) != std::string_view::npos)
      return std::string_view(a[1]);
  }
  return std::nullopt;
}

std::uint64_t repeat_of(const char** attrs, std::string_view local) {
  auto v = attr(attrs, "table", local);
  if (!v) return 1;
  // A missing, unreadable or zero count reads as one, so a repeat never drops a row or cell.
  return std::max<std::uint64_t>(1, parse_unsigned<std::uint64_t>(*v).value_or(1));
}

// Counts the top-level tables of the spreadsheet body; a table inside a
// table (a sub-table of a cell) is part of its parent.
class TableCounter {
 public:
  // Called at a "table" start: the ordinal of a top-level table, or none.
  std::optional<std::size_t> enter() {
    // Only the outermost table gets an ordinal. The depth counter lets a nested table's end tag
    // pass without closing its parent.
    if (depth_++ > 0) return std::nullopt;
    return count_++;
  }
  void leave() {
    if (depth_ > 0) --depth_;
  }
  bool inside() const { return depth_ > 0; }
  int depth() const { return depth_; }

 private:
  int depth_ = 0;
  std::size_t count_ = 0;
};

class TableNamesHandler : public XmlHandler {
 public:
  std::vector<std::string> names;
  void start(std::string_view name, const char** attrs) override {
    if (name != "table") return;
    // Each top-level table adds a name, empty when unnamed, so that names line up with the
    // ordinals OdsTableHandler looks for.
    if (tables_.enter()) names.emplace_back(attr(attrs, "table", "name").value_or(""));
  }
  void end(std::string_view name) override {
    if (name == "table") tables_.leave();
  }

 private:
  TableCounter tables_;
};

class OdsTableHandler : public RowHandler {
 public:
  explicit OdsTableHandler(std::size_t ordinal) : ordinal_(ordinal) {}

  void start(std::string_view name, const char** attrs) override {
    if (name == "table") {
      auto ordinal = tables_.enter();
      // Other tables still pass through enter(), which keeps the ordinal count in step.
      if (ordinal && *ordinal == ordinal_) in_target_ = true;
      return;
    }
    // Depth 1 means directly inside the target table, so rows of nested tables are skipped.
    if (!in_target_ || tables_.depth() != 1) return;
    if (name == "table-row") {
      in_row_ = true;
      row_repeat_ = repeat_of(attrs, "number-rows-repeated");
      column_ = 0;
      cells_.clear();
    } else if ((name == "table-cell" || name == "covered-table-cell") && in_row_) {
      start_cell(attrs);
    } else if (in_cell_) {
      // Annotation text belongs to a comment, not to the cell. Everything nested in an annotation
      // is ignored until it ends.
      if (name == "annotation") {
        ++in_annotation_;
      } else if (in_annotation_ > 0) {
        return;
      } else if (name == "p") {
        // Each paragraph after the first starts a new line, so two paragraphs read "a\nb".
        if (paragraphs_++ > 0) text_.push_back('\n');
        in_paragraph_ = true;
      } else if (name == "s" && in_paragraph_) {
        auto count = attr(attrs, "text", "c");
        // A space element stands for a run of spaces; its count defaults to one.
        text_.append(count ? parse_unsigned<std::size_t>(*count).value_or(1) : 1, ' ');
      } else if (name == "tab" && in_paragraph_) {
        text_.push_back('\t');
      } else if (name == "line-break" && in_paragraph_) {
        text_.push_back('\n');
      }
    }
  }

  void end(std::string_view name) override {
    if (name == "table") {
      if (tables_.depth() == 1) in_target_ = false;
      tables_.leave();
      return;
    }
    if (!in_target_ || tables_.depth() != 1) return;
    if (name == "table-row") {
      end_row();
    } else if ((name == "table-cell" || name == "covered-table-cell") && in_cell_) {
      end_cell();
    } else if (name == "annotation") {
      if (in_annotation_ > 0) --in_annotation_;
    } else if (name == "p") {
      in_paragraph_ = false;
    }
  }

  void text(std::string_view s) override {
    if (in_paragraph_ && in_annotation_ == 0) text_.append(s);
  }

 private:
  void start_cell(const char** attrs) {
    in_cell_ = true;
    in_paragraph_ = false;
    in_annotation_ = 0;
    paragraphs_ = 0;
    text_.clear();
    column_repeat_ = repeat_of(attrs, "number-columns-repeated");
    cell_ = Cell{};
    stored_ = true;
    auto type = attr(attrs, "office", "value-type");
    auto extension_type = attr(attrs, "calcext", "value-type");
    // The extension's error type is checked first and overrides the office value type.
    if (extension_type && *extension_type == "error") {
      cell_.kind = CellKind::error;
    } else if (!type) {
      stored_ = false;  // decided at the end: text alone makes a text cell
    } else if (*type == "float" || *type == "percentage" || *type == "currency") {
      auto value = attr(attrs, "office", "value").value_or("");
      double v = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      // The whole value must read as a double; otherwise a failure is recorded and the cell stays
      // empty.
      if (ec != std::errc() || end != value.data() + value.size()) {
        failure = "a cell holds '" + std::string(value) + "', which is not a number";
        return;
      }
      cell_.kind = CellKind::number;
      cell_.number = v;
    } else if (*type == "date") {
      cell_.kind = CellKind::iso_date_time;
      cell_.text = attr(attrs, "office", "date-value").value_or("");
    } else if (*type == "time") {
      cell_.kind = CellKind::iso_duration;
      cell_.text = attr(attrs, "office", "time-value").value_or("");
    } else if (*type == "boolean") {
      cell_.kind = CellKind::boolean;
      cell_.boolean = attr(attrs, "office", "boolean-value").value_or("") == "true";
    } else if (*type == "string") {
      cell_.kind = CellKind::text;
      // A string-value attribute wins over the paragraph text. Without it, end_cell takes the
      // paragraphs as the text.
      if (auto v = attr(attrs, "office", "string-value")) {
        cell_.text = *v;
        string_value_ = true;
      } else {
        string_value_ = false;
      }
    } else {
      stored_ = false;  // "void" or a type this reader does not know
    }
  }

  void end_cell() {
    in_cell_ = false;
    if (cell_.kind == CellKind::text && !string_value_) cell_.text = text_;
    if (cell_.kind == CellKind::error) cell_.text = text_;
    // A cell with no value type but with text becomes a text cell. A cell with neither is not
    // stored and only moves the column on.
    if (!stored_ && !text_.empty()) {
      cell_.kind = CellKind::text;
      cell_.text = text_;
      stored_ = true;
    }
    string_value_ = false;
    if (stored_) {
      // A cell at column 16380 repeated 10 times would end past 16384, so it is refused rather
      // than cut short.
      if (column_ + column_repeat_ > max_columns) {
        failure = "a cell beyond column XFD";
        return;
      }
      for (std::uint64_t i = 0; i < column_repeat_; ++i)
        cells_.push_back(PlacedCell{static_cast<std::uint32_t>(column_ + i), cell_});
    }
    // Empty cells are often repeated to the sheet's edge; they only move on.
    column_ = std::min<std::uint64_t>(column_ + column_repeat_, max_columns);
  }

  void end_row() {
    in_row_ = false;
    // A row with no stored cells is never kept, so a blank repeat of any size only advances row_,
    // capped at max_rows.
    if (!cells_.empty()) {
      if (row_ + row_repeat_ > max_rows) {
        failure = "a row beyond row " + std::to_string(max_rows);
        return;
      }
      // One entry plus its repeat count stands for every copy of the row.
      ready.push_back(RepeatedRow{SheetRow{static_cast<std::uint32_t>(row_), cells_}, row_repeat_});
    }
    row_ = std::min<std::uint64_t>(row_ + row_repeat_, max_rows);
  }

  std::size_t ordinal_;
  TableCounter tables_;
  bool in_target_ = false;
  bool in_row_ = false;
  bool in_cell_ = false;
  bool in_paragraph_ = false;
  bool stored_ = false;
  bool string_value_ = false;
  int in_annotation_ = 0;
  int paragraphs_ = 0;
  std::uint64_t row_ = 0;
  std::uint64_t row_repeat_ = 1;
  std::uint64_t column_ = 0;
  std::uint64_t column_repeat_ = 1;
  std::vector<PlacedCell> cells_;
  Cell cell_;
  std::string text_;
};

}  // namespace

// Registers one sheet per top-level table, in document order, all pointing at content.xml. A
// handler from ods_table_handler reads a sheet's rows for its ordinal.
Status read_ods_package(Workbook::Parts& parts) {
  zip_t* z = parts.zip.get();
  if (!has_entry(z, content_part)) return fail("the package holds no content part");
  TableNamesHandler tables;
  if (auto parsed = parse_part(z, content_part, tables); !parsed) return parsed.take_error();
  for (std::string& name : tables.names) {
    parts.sheet_names.push_back(name);
    // sheets.size() before the push is this table's ordinal. The name is copied into sheet_names
    // before it is moved into the entry.
    parts.sheets.push_back(SheetEntry{std::move(name), content_part, parts.sheets.size()});
  }
  return ok();
}

std::unique_ptr<RowHandler> ods_table_handler(std::size_t ordinal) {
  return std::make_unique<OdsTableHandler>(ordinal);
}

}  // namespace dv::xlsx
