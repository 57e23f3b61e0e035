// Internal to the workbook reader: Excel 97-2003 workbooks (BIFF8 records
// in the "Workbook" stream of a compound file).
//
// The compound file's sector chain of the stream is kept, not the stream:
// records are read from the file as a sheet is read. A stream below the
// compound file's mini-stream cutoff (4 KiB) is small enough to hold. Pure
// data after opening; shared read-only by the sheets read from it (each
// reads through its own offsets with pread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dv::xlsx {

struct XlsBook {
  int fd = -1;
  std::uint32_t sector_bytes = 512;
  std::vector<std::uint32_t> sectors;  // the stream's sectors, in order
  std::string small_stream;            // the whole stream, when it lives in the mini stream
  std::uint64_t stream_bytes = 0;
  std::uint64_t file_bytes = 0;
  struct Sheet {
    std::string name;
    std::uint32_t offset = 0;  // of the sheet's BOF record in the stream
  };
  std::vector<Sheet> sheets;
  std::vector<std::string> shared_strings;
  std::vector<bool> date_styles;  // by XF index
  bool date1904 = false;

  XlsBook() = default;
  XlsBook(const XlsBook&) = delete;
  XlsBook& operator=(const XlsBook&) = delete;
  ~XlsBook();
};

}  // namespace dv::xlsx
