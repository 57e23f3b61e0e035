/*
 * Reads little-endian integers and doubles byte by byte, so host byte order and alignment never
 * matter. RK numbers, UTF-16 decoding with a one-unit surrogate buffer, and row cell ordering
 * build on these readers.
 */
#include "xlsx/binary_fields.h"

#include <algorithm>
#include <cstring>

namespace dv::xlsx {

std::uint16_t u16_at(std::string_view b, std::size_t at) {
  // Going through unsigned char stops a byte above 0x7F from sign-extending into the high bits.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t u32_at(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(b, at)) |
         (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

double f64_at(std::string_view b, std::size_t at) {
  std::uint64_t bits = static_cast<std::uint64_t>(u32_at(b, at)) |
                       (static_cast<std::uint64_t>(u32_at(b, at + 4)) << 32);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

double rk_value(std::uint32_t rk) {
  double v;
  if ((rk & 0x02) != 0) {
    // With bit 1 set, the top 30 bits are a signed integer, and the arithmetic shift keeps the
    // sign: 0xFFFFFFFE gives -1.
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    // Otherwise the 30 bits, with the low two cleared, become the high half of a double whose low
    // 32 bits are zero.
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&v, &bits, sizeof v);
  }
  // Bit 0 divides by 100: an integer 1234 with bit 0 set reads as 12.34.
  return (rk & 0x01) != 0 ? v / 100 : v;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void Utf16Decoder::put(std::string& out, std::uint32_t unit) {
  if (high_ != 0) {
    // A pending high surrogate joins a low one: D83D followed by DE00 gives 0x1F600.
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00));
      high_ = 0;
      return;
    }
    // Any other unit after a high surrogate first emits U+FFFD for the lone surrogate, then is
    // handled afresh below.
    append_utf8(out, 0xFFFD);
    high_ = 0;
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    high_ = unit;
  } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
    append_utf8(out, 0xFFFD);
  } else {
    append_utf8(out, unit);
  }
}

void Utf16Decoder::finish(std::string& out) {
  if (high_ != 0) append_utf8(out, 0xFFFD);
  high_ = 0;
}

void order_cells(SheetRow& row) {
  auto& cells = row.cells;
  // The stable sort keeps file order within a column, so the loop below lets the last cell win by
  // overwriting the kept slot.
  std::stable_sort(cells.begin(), cells.end(),
                   [](const PlacedCell& a, const PlacedCell& b) { return a.column < b.column; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (kept > 0 && cells[kept - 1].column == cells[i].column) {
      cells[kept - 1] = std::move(cells[i]);
    } else {
      if (kept != i) cells[kept] = std::move(cells[i]);
      ++kept;
    }
  }
  cells.resize(kept);
}

}  // namespace dv::xlsx
