/*
 * Turns the "_xHHHH_" escapes of stored text back into UTF-8, joining escaped surrogate pairs into
 * one code point.
 */
#include "xlsx/ooxml_text.h"

#include <cstdint>
#include <optional>

#include "xlsx/binary_fields.h"

namespace dv::xlsx {
namespace {

// Needs exactly seven characters, "_x", four hex digits of either case and "_"; anything else is
// not an escape.
std::optional<std::uint32_t> escape_at(std::string_view s, std::size_t i) {
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    char c = s[k];
    std::uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::string decode_escapes(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto unit = escape_at(text, i);
    if (!unit) {
      out.push_back(text[i++]);
      continue;
    }
    i += 7;
    std::uint32_t cp = *unit;
    // "_xD83D__xDE00_" joins into U+1F600. A lone low surrogate becomes U+FFFD. So does a high one
    // with no low one after it, and the escape that follows it is then read again on its own.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      auto low = escape_at(text, i);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        i += 7;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
}

}  // namespace dv::xlsx
