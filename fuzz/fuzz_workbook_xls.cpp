// Reads arbitrary bytes as an Excel 97-2003 workbook (compound file and
// BIFF8 records): the reader must fail cleanly or deliver rows in ascending
// order with cells in ascending columns inside the sheet.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "xlsx/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char path[] = "/tmp/fuzz-workbook-XXXXXX.xls";
  int fd = mkstemps(path, 4);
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
  ::unlink(path);
  return 0;
}
