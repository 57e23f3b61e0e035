// Internal to the workbook reader: what an open workbook holds, and the
// per-format package readers and sheet handlers behind Workbook.
//
// A package reader fills the Parts of an opened zip (sheet list, shared
// strings, date styles); its failures carry no format prefix, which
// Workbook adds. A row handler turns one sheet's XML into SheetRows in
// `ready`, rows ascending and cells ascending by column, and fails through
// XmlHandler::failure. A row repeated n times is queued once with its
// count, so that a repeat count of a million costs one row of memory.
#pragma once

#include <charconv>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "xlsx/workbook.h"
#include "xlsx/xml_part.h"

namespace dv::xlsx {

enum class Format { ooxml, ods };

struct SheetEntry {
  std::string name;
  std::string part;         // zip entry; empty when the workbook names none
  std::size_t ordinal = 0;  // position among the workbook's sheets
};

struct Workbook::Parts {
  Format format = Format::ooxml;
  ZipHandle zip;
  std::vector<std::string> sheet_names;
  std::vector<SheetEntry> sheets;
  std::vector<std::string> shared_strings;
  std::vector<bool> date_styles;  // by cell format index
  bool date1904 = false;
};

struct RepeatedRow {
  SheetRow row;  // the first of the rows
  std::uint64_t count = 1;
};

class RowHandler : public XmlHandler {
 public:
  std::deque<RepeatedRow> ready;
};

template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  T v{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

Status read_ooxml_package(Workbook::Parts& parts);
std::unique_ptr<RowHandler> ooxml_sheet_handler(const Workbook::Parts& parts);

Status read_ods_package(Workbook::Parts& parts);
std::unique_ptr<RowHandler> ods_table_handler(std::size_t ordinal);

}  // namespace dv::xlsx
