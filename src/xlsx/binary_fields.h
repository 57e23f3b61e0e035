// Internal to the workbook reader: little-endian fields of the binary
// formats (Excel 97-2003 records, binary workbook records), their RK
// numbers, UTF-16 text, and the ordering of a row's cells. Pure; callers
// check lengths before reading a field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xlsx/cell.h"

namespace dv::xlsx {

std::uint16_t u16_at(std::string_view bytes, std::size_t at);
std::uint32_t u32_at(std::string_view bytes, std::size_t at);
double f64_at(std::string_view bytes, std::size_t at);

// An RK number: a 30-bit integer or the top 30 bits of a double, either
// possibly divided by 100.
double rk_value(std::uint32_t rk);

void append_utf8(std::string& out, std::uint32_t code_point);

// UTF-16 code units to UTF-8; a surrogate pair may come in two calls. An
// unpaired surrogate becomes U+FFFD.
class Utf16Decoder {
 public:
  void put(std::string& out, std::uint32_t unit);
  void finish(std::string& out);

 private:
  std::uint32_t high_ = 0;
};

// Sorts a row's cells by column; of two in one column the later stands.
void order_cells(SheetRow& row);

}  // namespace dv::xlsx
