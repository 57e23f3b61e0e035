// Reads arbitrary bytes as the sheet XML of an otherwise sound workbook
// (shared strings, a date style): the reader must fail cleanly or deliver
// rows in ascending order with cells in ascending columns inside the sheet.
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "xlsx/workbook.h"

namespace {

// Forms a minimal package: the root relations name the workbook, whose relations name the sheet,
// two shared strings (the second as a rich-text run) and two cell styles, the second with number
// format 14.
const char* const parts[][2] = {
    {"_rels/.rels",
     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
     "<Relationship Id=\"r\" Type=\"x/officeDocument\" Target=\"xl/workbook.xml\"/>"
     "</Relationships>"},
    {"xl/_rels/workbook.xml.rels",
     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
     "<Relationship Id=\"s\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
     "<Relationship Id=\"t\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/>"
     "<Relationship Id=\"u\" Type=\"x/styles\" Target=\"styles.xml\"/></Relationships>"},
    {"xl/workbook.xml",
     "<workbook xmlns:r=\"r\"><sheets><sheet name=\"S\" r:id=\"s\"/></sheets></workbook>"},
    {"xl/sharedStrings.xml", "<sst><si><t>a</t></si><si><r><t>b</t></r></si></sst>"},
    {"xl/styles.xml",
     "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>"
     "</styleSheet>"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = (std::filesystem::temp_directory_path() / "fuzz-workbook-XXXXXX").string();
  // mkstemp only reserves a unique name; the file is closed here and then rewritten whole by
  // zip_open with ZIP_TRUNCATE.
  int fd = mkstemp(path.data());
  if (fd < 0) return 0;
  ::close(fd);
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_TRUNCATE, &error);
  if (zip == nullptr) {
    ::unlink(path.c_str());
    return 0;
  }
  for (const auto& part : parts) {
    // Freeing is off because the texts are static; zip_file_add takes the source only on success,
    // so on failure it is freed here.
    zip_source_t* src = zip_source_buffer(zip, part[1], std::char_traits<char>::length(part[1]), 0);
    if (zip_file_add(zip, part[0], src, ZIP_FL_OVERWRITE) < 0) zip_source_free(src);
  }
  // The fuzz input becomes the sheet; libzip reads it at zip_close, while data is still valid.
  zip_source_t* sheet = zip_source_buffer(zip, data, size, 0);
  if (zip_file_add(zip, "xl/worksheets/sheet1.xml", sheet, ZIP_FL_OVERWRITE) < 0)
    zip_source_free(sheet);
  // zip_close writes the archive; if that fails the handle stays open, and zip_discard releases it
  // without writing.
  if (zip_close(zip) != 0) {
    zip_discard(zip);
    ::unlink(path.c_str());
    return 0;
  }

  auto book = dv::xlsx::Workbook::open(path);
  if (book) {
    // S is the sheet name given in the workbook part above.
    auto reader = book->open_sheet("S");
    dv::xlsx::SheetRow row;
    bool first = true;
    std::uint32_t last_row = 0;
    while (reader) {
      auto got = reader->next(row);
      if (!got || !*got) break;
      if (!first && row.row <= last_row) std::abort();
      // Rows must stay below max_rows and carry at least one cell, and columns must stay below
      // max_columns in strictly ascending order.
      if (row.row >= dv::xlsx::max_rows || row.cells.empty()) std::abort();
      for (std::size_t i = 0; i < row.cells.size(); ++i) {
        if (row.cells[i].column >= dv::xlsx::max_columns) std::abort();
        if (i > 0 && row.cells[i].column <= row.cells[i - 1].column) std::abort();
      }
      first = false;
      last_row = row.row;
    }
  }
  ::unlink(path.c_str());
  return 0;
}
