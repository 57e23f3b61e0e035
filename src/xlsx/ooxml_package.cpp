/*
 * Reads the package structure of an Office Open XML workbook. read_package_map follows the root
 * and workbook relationship parts to find the zip entries for the workbook, styles, shared strings
 * and sheets. read_ooxml_package parses those parts into Workbook::Parts: the sheet list, the 1904
 * flag, one date flag per cell style and the shared strings. Each part goes through a small
 * XmlHandler subclass that only gathers state from its start, end and text callbacks.
 * OoxmlSheetHandler later streams one sheet against the filled Parts, turning row and c elements
 * into SheetRow values queued in ready, and it keeps a reference to Parts, which must outlive it.
 */
#include <algorithm>
#include <map>

#include "xlsx/binary_fields.h"
#include "xlsx/cell_ref.h"
#include "xlsx/number_formats.h"
#include "xlsx/ooxml_text.h"
#include "xlsx/serial_date.h"
#include "xlsx/workbook_parts.h"

namespace dv::xlsx {
namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A relationship target, relative to the folder of the part that names it
// (or from the package root when it starts with "/"), as a zip entry name.
std::string resolve_target(std::string_view base_folder, std::string_view target) {
  // Example: base "xl/" and target "worksheets/sheet1.xml" join to "xl/worksheets/sheet1.xml";
  // target "/xl/styles.xml" only loses its leading slash.
  std::string joined = target.starts_with('/') ? std::string(target.substr(1))
                                               : std::string(base_folder) + std::string(target);
  std::vector<std::string> segments;
  std::size_t from = 0;
  // The loop also visits an empty last segment, because from reaches size() after a trailing
  // slash. ".." drops the previous kept segment and is ignored at the root, and empty and "."
  // segments vanish, so "xl/./x/../y.xml" becomes "xl/y.xml".
  while (from <= joined.size()) {
    std::size_t slash = joined.find('/', from);
    if (slash == std::string::npos) slash = joined.size();
    std::string segment = joined.substr(from, slash - from);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(std::move(segment));
    }
    from = slash + 1;
  }
  std::string out;
  for (const auto& s : segments) out += (out.empty() ? "" : "/") + s;
  return out;
}

// The trailing slash is kept so the result can be prefixed straight onto a relative target:
// "xl/workbook.xml" gives "xl/", and a name without a slash gives "".
std::string folder_of(std::string_view part) {
  std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash + 1));
}

// Example: "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", the _rels folder beside the part.
std::string rels_of(std::string_view part) {
  std::size_t slash = part.rfind('/');
  std::string_view name = slash == std::string_view::npos ? part : part.substr(slash + 1);
  return folder_of(part) + "_rels/" + std::string(name) + ".rels";
}

struct Relationship {
  std::string type;
  std::string target;
  bool external = false;
};

// An element lacking Id or Target is skipped, a missing Type becomes "", and a repeated Id
// overwrites the earlier entry. Because by_id is a std::map, callers walk it in Id string order,
// not in document order.
class RelsHandler : public XmlHandler {
 public:
  std::map<std::string, Relationship> by_id;
  void start(std::string_view name, const char** attrs) override {
    if (name != "Relationship") return;
    auto id = attribute(attrs, "Id");
    auto target = attribute(attrs, "Target");
    if (!id || !target) return;
    auto mode = attribute(attrs, "TargetMode");
    by_id[std::string(*id)] = Relationship{std::string(attribute(attrs, "Type").value_or("")),
                                           std::string(*target), mode && *mode == "External"};
  }
  void end(std::string_view) override {}
};

// Keeps sheets in document order, which later becomes each sheet's ordinal. A sheet without a name
// records a failure, and a missing id attribute leaves rel_id empty.
class WorkbookHandler : public XmlHandler {
 public:
  struct Sheet {
    std::string name;
    std::string rel_id;
  };
  std::vector<Sheet> sheets;
  bool date1904 = false;
  void start(std::string_view name, const char** attrs) override {
    if (name == "workbookPr") {
      auto v = attribute(attrs, "date1904");
      // Only "1" or "true" select the 1904 system, and a later workbookPr replaces the value set
      // by an earlier one.
      date1904 = v && (*v == "1" || *v == "true");
    } else if (name == "sheet") {
      auto sheet_name = attribute(attrs, "name");
      if (!sheet_name) {
        failure = "a sheet without a name";
        return;
      }
      sheets.push_back(
          {std::string(*sheet_name), std::string(attribute(attrs, "id").value_or(""))});
    }
  }
  void end(std::string_view) override {}
};

// cell_formats holds the numFmtId of each xf inside cellXfs, in order, so position i belongs to
// the style index i that cells name in their s attribute. xf elements outside cellXfs are ignored
// through in_cell_xfs_.
class StylesHandler : public XmlHandler {
 public:
  std::map<std::uint32_t, bool> custom_date;
  std::vector<std::uint32_t> cell_formats;
  void start(std::string_view name, const char** attrs) override {
    if (name == "cellXfs") {
      in_cell_xfs_ = true;
    } else if (name == "numFmt") {
      auto id = attribute(attrs, "numFmtId");
      auto code = attribute(attrs, "formatCode");
      if (id && code) {
        if (auto n = parse_unsigned<std::uint32_t>(*id))
          custom_date[*n] = is_date_format_code(*code);
      }
    } else if (name == "xf" && in_cell_xfs_) {
      auto id = attribute(attrs, "numFmtId");
      // A missing or unreadable numFmtId counts as 0 but still takes its slot, so the later
      // indexes stay aligned.
      cell_formats.push_back(id ? parse_unsigned<std::uint32_t>(*id).value_or(0) : 0);
    }
  }
  void end(std::string_view name) override {
    if (name == "cellXfs") in_cell_xfs_ = false;
  }

 private:
  bool in_cell_xfs_ = false;
};

// Appends one string per si to the caller's vector, so a string's index is its position, and that
// vector must outlive the handler. The text of every t inside an si is joined, plain or split
// across rich runs, except text under rPh.
class SharedStringsHandler : public XmlHandler {
 public:
  std::vector<std::string>& out;
  explicit SharedStringsHandler(std::vector<std::string>& strings) : out(strings) {}
  void start(std::string_view name, const char**) override {
    if (name == "si") {
      in_si_ = true;
      current_.clear();
    } else if (name == "rPh") {
      ++in_phonetic_;  // reading aids shown above the text, not part of it
    } else if (name == "t" && in_si_ && in_phonetic_ == 0) {
      capture_ = true;
    }
  }
  void end(std::string_view name) override {
    if (name == "si") {
      in_si_ = false;
      // Escapes are decoded only after all runs are joined.
      out.push_back(decode_escapes(current_));
    } else if (name == "rPh") {
      if (in_phonetic_ > 0) --in_phonetic_;
    } else if (name == "t") {
      capture_ = false;
    }
  }
  void text(std::string_view s) override {
    if (capture_) current_.append(s);
  }

 private:
  bool in_si_ = false;
  bool capture_ = false;
  int in_phonetic_ = 0;
  std::string current_;
};

class OoxmlSheetHandler : public RowHandler {
 public:
  explicit OoxmlSheetHandler(const Workbook::Parts& parts) : parts_(parts) {}

  // Nothing outside sheetData is examined. Inside a cell, v both starts capture and marks a value,
  // while is marks a value whose t text is captured unless it lies under rPh.
  void start(std::string_view name, const char** attrs) override {
    if (name == "sheetData") {
      in_data_ = true;
    } else if (!in_data_) {
      return;
    } else if (name == "row") {
      start_row(attrs);
    } else if (name == "c") {
      start_cell(attrs);
    } else if (in_cell_) {
      if (name == "v") {
        capture_ = true;
        has_value_ = true;
      } else if (name == "is") {
        has_value_ = true;
      } else if (name == "rPh") {
        ++in_phonetic_;
      } else if (name == "t" && in_phonetic_ == 0) {
        capture_ = true;
      }
    }
  }

  void end(std::string_view name) override {
    if (!in_data_) return;
    if (name == "sheetData") {
      in_data_ = false;
    } else if (name == "row") {
      end_row();
    } else if (name == "c") {
      end_cell();
    } else if (name == "v" || name == "t") {
      capture_ = false;
    } else if (name == "rPh") {
      if (in_phonetic_ > 0) --in_phonetic_;
    }
  }

  void text(std::string_view s) override {
    if (capture_) value_.append(s);
  }

 private:
  // r is 1-based in the file and 0-based here; a row without r takes next_row_, one past the
  // previous row element. Example: after r="7" (index 6), an unnumbered row gets index 7. An r of
  // "0" or unreadable text fails.
  void start_row(const char** attrs) {
    in_row_ = true;
    row_.cells.clear();
    next_column_ = 0;
    row_explicit_ = false;
    std::uint64_t row = next_row_;
    if (auto r = attribute(attrs, "r")) {
      auto n = parse_unsigned<std::uint64_t>(*r);
      if (!n || *n == 0) {
        failure = "row number '" + std::string(*r) + "' does not read";
        return;
      }
      row = *n - 1;
      row_explicit_ = true;
    }
    if (row >= max_rows) {
      failure = "a row beyond row " + std::to_string(max_rows);
      return;
    }
    row_.row = static_cast<std::uint32_t>(row);
  }

  // All per-cell state is reset here, with the type defaulting to "n" and the style to 0. A cell
  // without r sits one column after the previous cell of its row, and the first such cell in a row
  // sits at column 0.
  void start_cell(const char** attrs) {
    if (!in_row_) return;
    in_cell_ = true;
    capture_ = false;
    has_value_ = false;
    in_phonetic_ = 0;
    value_.clear();
    type_ = std::string(attribute(attrs, "t").value_or("n"));
    style_ = 0;
    if (auto s = attribute(attrs, "s")) style_ = parse_unsigned<std::uint32_t>(*s).value_or(0);
    column_ = next_column_;
    ref_ = std::string(attribute(attrs, "r").value_or(""));
    if (!ref_.empty()) {
      auto ref = parse_cell_ref(ref_);
      if (!ref) {
        failure = ref.error();
        return;
      }
      if (ref->column) column_ = *ref->column;
      // A row element without a number takes it from its first cell.
      if (!row_explicit_ && ref->row && row_.cells.empty()) row_.row = *ref->row;
    }
    if (column_ >= max_columns) {
      failure = "a cell beyond column XFD";
      return;
    }
    // A later cell without r continues from the column after this one.
    next_column_ = column_ + 1;
  }

  // Used in failure messages: the cell's r text when it has one, else its 1-based column and row.
  std::string where() const {
    return ref_.empty() ? "the cell in column " + std::to_string(column_ + 1) + " of row " +
                              std::to_string(row_.row + 1)
                        : "cell " + ref_;
  }

  // A cell with neither v nor is yields nothing, so blank cells that carry only a style never
  // reach the row. type_ picks the kind: "b" is true only for "1" or "true", and "e" keeps the
  // error text as it stands.
  void end_cell() {
    if (!in_cell_) return;
    in_cell_ = false;
    capture_ = false;
    if (!has_value_) return;
    Cell cell;
    if (type_ == "s") {
      auto index = parse_unsigned<std::uint64_t>(value_);
      // The index must name an existing shared string: with three strings loaded, "3" fails.
      if (!index || *index >= parts_.shared_strings.size()) {
        failure = where() + " names shared string '" + value_ + "', which the workbook lacks";
        return;
      }
      cell.kind = CellKind::text;
      cell.text = parts_.shared_strings[*index];
    } else if (type_ == "inlineStr" || type_ == "str") {
      cell.kind = CellKind::text;
      cell.text = decode_escapes(value_);
    } else if (type_ == "b") {
      cell.kind = CellKind::boolean;
      cell.boolean = value_ == "1" || value_ == "true";
    } else if (type_ == "e") {
      cell.kind = CellKind::error;
      cell.text = value_;
    } else if (type_ == "d") {
      // A date that iso_to_serial rejects is kept as its text, with kind iso_date_time, rather
      // than failing the cell.
      if (auto serial = iso_to_serial(value_)) {
        cell.kind = CellKind::date_time;
        cell.number = *serial;
      } else {
        cell.kind = CellKind::iso_date_time;
        cell.text = value_;
      }
    } else if (type_ == "n") {
      // A formula cell whose result was never stored has an empty value.
      if (value_.empty()) return;
      double v = 0;
      // The whole text must be consumed: "12.5" and "1e3" read, while "12 " fails.
      auto [end, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), v);
      if (ec != std::errc() || end != value_.data() + value_.size()) {
        failure = where() + " holds '" + value_ + "', which is not a number";
        return;
      }
      // A style index beyond the date_styles list reads as a plain number; with no styles part,
      // that covers every style.
      if (style_ < parts_.date_styles.size() && parts_.date_styles[style_]) {
        cell.kind = CellKind::date_time;
        // The offset moves a 1904-system serial onto the 1900 system used elsewhere: a 1904 serial
        // of 0 becomes 1462, which serial_date gives as 1904-01-01.
        cell.number = parts_.date1904 ? v + date1904_offset_days : v;
      } else {
        cell.kind = CellKind::number;
        cell.number = v;
      }
    } else {
      failure = where() + " has the unknown type '" + type_ + "'";
      return;
    }
    row_.cells.push_back(PlacedCell{column_, std::move(cell)});
  }

  // next_row_ advances even for a row without cells, so an unnumbered row after it still counts
  // it. Only rows that have cells are queued, each as a run of one, and their numbers must
  // strictly rise, so a row not above the last queued one fails.
  void end_row() {
    if (!in_row_) return;
    in_row_ = false;
    next_row_ = static_cast<std::uint64_t>(row_.row) + 1;
    if (row_.cells.empty()) return;
    if (any_row_ && row_.row <= last_row_) {
      failure = "row " + std::to_string(row_.row + 1) + " comes after row " +
                std::to_string(last_row_ + 1);
      return;
    }
    any_row_ = true;
    last_row_ = row_.row;
    order_cells(row_);
    ready.push_back(RepeatedRow{std::move(row_), 1});
    // row_ was just moved from, so it is reset before start_row reuses it.
    row_ = SheetRow{};
  }

  const Workbook::Parts& parts_;
  bool in_data_ = false;
  bool in_row_ = false;
  bool in_cell_ = false;
  bool capture_ = false;
  bool has_value_ = false;
  bool row_explicit_ = false;
  bool any_row_ = false;
  int in_phonetic_ = 0;
  std::uint64_t next_row_ = 0;
  std::uint32_t last_row_ = 0;
  std::uint32_t next_column_ = 0;
  std::uint32_t column_ = 0;
  std::uint32_t style_ = 0;
  std::string type_;
  std::string ref_;
  std::string value_;
  SheetRow row_;
};

}  // namespace

// default_workbook stands until the first internal officeDocument relationship of _rels/.rels, in
// Id order, replaces it. That target resolves from the package root.
Result<PackageMap> read_package_map(zip_t* z, const std::string& default_workbook,
                                    const std::string& default_strings) {
  PackageMap map;
  map.workbook_part = default_workbook;
  if (has_entry(z, "_rels/.rels")) {
    RelsHandler root;
    if (auto parsed = parse_part(z, "_rels/.rels", root); !parsed) return parsed.take_error();
    for (const auto& [id, rel] : root.by_id) {
      if (ends_with(rel.type, "/officeDocument") && !rel.external) {
        map.workbook_part = resolve_target("", rel.target);
        break;
      }
    }
  }
  if (!has_entry(z, map.workbook_part)) return fail("the package holds no workbook part");

  RelsHandler rels;
  const std::string rels_part = rels_of(map.workbook_part);
  if (has_entry(z, rels_part)) {
    if (auto parsed = parse_part(z, rels_part, rels); !parsed) return parsed.take_error();
  }
  map.base = folder_of(map.workbook_part);
  // Every internal relationship of the workbook is recorded in targets by Id, resolved from the
  // workbook's folder. If several have the styles or sharedStrings type, the last one in Id order
  // wins.
  for (const auto& [id, rel] : rels.by_id) {
    if (rel.external) continue;
    const std::string entry = resolve_target(map.base, rel.target);
    if (ends_with(rel.type, "/styles")) map.styles_part = entry;
    if (ends_with(rel.type, "/sharedStrings")) map.strings_part = entry;
    map.targets[id] = entry;
  }
  // Only shared strings fall back to a default name. Any named part the zip lacks is cleared, so
  // reading then goes on without it.
  if (map.strings_part.empty() && has_entry(z, map.base + default_strings))
    map.strings_part = map.base + default_strings;
  if (!map.styles_part.empty() && !has_entry(z, map.styles_part)) map.styles_part.clear();
  if (!map.strings_part.empty() && !has_entry(z, map.strings_part)) map.strings_part.clear();
  return map;
}

Status read_ooxml_package(Workbook::Parts& parts) {
  zip_t* z = parts.zip.get();
  auto map = read_package_map(z, "xl/workbook.xml", "sharedStrings.xml");
  if (!map) return map.take_error();
  WorkbookHandler book;
  if (auto parsed = parse_part(z, map->workbook_part, book); !parsed) return parsed.take_error();
  parts.date1904 = book.date1904;
  for (auto& sheet : book.sheets) {
    // The ordinal is the sheet's position in the workbook. A rel_id that names no relationship
    // leaves part empty, and open_sheet later reports that sheet's part as missing.
    SheetEntry entry{std::move(sheet.name), {}, parts.sheets.size()};
    auto target = map->targets.find(sheet.rel_id);
    if (target != map->targets.end()) entry.part = target->second;
    parts.sheet_names.push_back(entry.name);
    parts.sheets.push_back(std::move(entry));
  }
  if (!map->styles_part.empty()) {
    StylesHandler styles;
    if (auto parsed = parse_part(z, map->styles_part, styles); !parsed) return parsed.take_error();
    // One date flag per cellXfs entry: a custom numFmt with the same id decides first, and
    // otherwise the built-in table does.
    for (std::uint32_t id : styles.cell_formats) {
      auto custom = styles.custom_date.find(id);
      parts.date_styles.push_back(custom != styles.custom_date.end() ? custom->second
                                                                     : is_builtin_date_format(id));
    }
  }
  if (!map->strings_part.empty()) {
    SharedStringsHandler strings(parts.shared_strings);
    if (auto parsed = parse_part(z, map->strings_part, strings); !parsed)
      return parsed.take_error();
  }
  return ok();
}

std::unique_ptr<RowHandler> ooxml_sheet_handler(const Workbook::Parts& parts) {
  return std::make_unique<OoxmlSheetHandler>(parts);
}

}  // namespace dv::xlsx
