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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "xlsx/workbook.h"
#include "xlsx/xml_part.h"

namespace dv::xlsx {

enum class Format { ooxml, xlsb, ods, xls };

struct XlsBook;  // xls_book.h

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
  std::shared_ptr<const XlsBook> xls;  // the Excel 97-2003 file, when that is the format
};

// Where a SheetReader takes its rows from: runs of equal rows, ascending.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual Result<bool> next_run(SheetRow& row, std::uint64_t& count) = 0;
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

// Where the parts of an Office Open XML package (XML or binary) are: the
// workbook part named by the package relationships (else the default), and
// through its relationships the sheets (by relationship id), the styles
// and the shared strings (else `default_strings` beside the workbook part).
struct PackageMap {
  std::string workbook_part;
  std::string base;  // the folder of the workbook part
  std::map<std::string, std::string> targets;
  std::string styles_part;   // empty: none
  std::string strings_part;  // empty: none
};
Result<PackageMap> read_package_map(zip_t* zip, const std::string& default_workbook,
                                    const std::string& default_strings);

Status read_ooxml_package(Workbook::Parts& parts);
std::unique_ptr<RowHandler> ooxml_sheet_handler(const Workbook::Parts& parts);

Status read_xlsb_package(Workbook::Parts& parts);
Result<std::unique_ptr<RowSource>> xlsb_sheet_source(const Workbook::Parts& parts,
                                                     const std::string& part);

Status read_ods_package(Workbook::Parts& parts);
std::unique_ptr<RowHandler> ods_table_handler(std::size_t ordinal);

// Excel 97-2003: the compound file's workbook stream, its sheet list, shared
// strings and date styles; a sheet read from its substream. Failures carry
// no prefix.
Result<std::shared_ptr<const XlsBook>> open_xls_book(const std::filesystem::path& path,
                                                     Workbook::Parts& parts);
Result<std::unique_ptr<RowSource>> xls_sheet_source(std::shared_ptr<const XlsBook> book,
                                                    std::size_t ordinal);

}  // namespace dv::xlsx
