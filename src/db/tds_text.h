// Text of TDS values as UTF-8: UTF-16LE (the n-types, xml, names and
// messages) and the single- and multi-byte code pages of the collations
// that char, varchar and text values are stored in.
//
// A collation is the 5-byte form of the wire: LCID, flags and version in a
// little-endian 32-bit word, then the SQL sort id. Its code page comes from
// the sort id when there is one (SQL collations), else from the LCID; a
// UTF-8 collation is code page 65001. Unknown ones read as 1252.
// Conversions never fail: an unpaired surrogate, a lone byte or a byte the
// code page does not map becomes U+FFFD. Converters are cached per thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dv::db {

struct TdsCollation {
  std::uint32_t info = 0;  // LCID (bits 0-19), flags (20-27), version (28-31)
  std::uint8_t sort_id = 0;

  bool empty() const { return info == 0 && sort_id == 0; }
};

int tds_code_page(const TdsCollation& collation);

std::string utf16le_to_utf8(std::string_view bytes);
void utf8_to_utf16le(std::string_view text, std::string& out);
// Bytes of `code_page` (as from tds_code_page) as UTF-8.
std::string code_page_to_utf8(std::string_view bytes, int code_page);
// UTF-8 as bytes of `code_page`; a character the code page lacks becomes
// "?", as SQL Server stores it in such a column.
std::string utf8_to_code_page(std::string_view text, int code_page);

}  // namespace dv::db
