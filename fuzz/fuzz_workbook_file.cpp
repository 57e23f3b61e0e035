// Reads arbitrary bytes as a workbook file: the first byte picks the
// extension (and so the format: .xls, .xlsb, .ods, .xlsx), the rest is the
// file. The reader must fail cleanly or deliver every sheet's rows in
// ascending order with cells in ascending columns.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "xlsx/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const extensions[] = {".xls", ".xlsb", ".ods", ".xlsx"};
  const std::string ext = extensions[data[0] % 4];
  ++data;
  --size;
  std::string path =
      (std::filesystem::temp_directory_path() / "fuzz-workbook-XXXXXX").string() + ext;
  int fd = mkstemps(path.data(), static_cast<int>(ext.size()));
  if (fd < 0) return 0;
  const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
  ::close(fd);
  if (written) {
    if (auto book = dv::xlsx::Workbook::open(path)) {
      for (const std::string& name : book->sheet_names()) {
        auto reader = book->open_sheet(name);
        dv::xlsx::SheetRow row;
        bool first = true;
        std::uint32_t last_row = 0;
        while (reader) {
          auto got = reader->next(row);
          if (!got || !*got) break;
          if ((!first && row.row <= last_row) || row.cells.empty()) std::abort();
          for (std::size_t i = 1; i < row.cells.size(); ++i)
            if (row.cells[i].column <= row.cells[i - 1].column) std::abort();
          first = false;
          last_row = row.row;
        }
      }
    }
  }
  ::unlink(path.c_str());
  return 0;
}
