#include "protect/hex.h"

namespace dv::protect {
namespace {

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The offending byte as a quoted character, escaped the way a program's
// debug form of a character is: control and invisible characters as
// \u{..}, quotes and backslashes with a backslash. A byte above 0x7F is
// shown as the Latin-1 character of that value.
std::string quoted_char(unsigned char c) {
  auto braced = [](unsigned v) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s = "\\u{";
    if (v >= 16) s += digits[v >> 4];
    s += digits[v & 15];
    return s + "}";
  };
  std::string s = "'";
  switch (c) {
    case '\0': s += "\\0"; break;
    case '\t': s += "\\t"; break;
    case '\n': s += "\\n"; break;
    case '\r': s += "\\r"; break;
    case '\'': s += "\\'"; break;
    case '\\': s += "\\\\"; break;
    default:
      if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0xA0) || c == 0xAD) {
        s += braced(c);
      } else if (c < 0x80) {
        s += static_cast<char>(c);
      } else {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
      }
  }
  return s + "'";
}

}  // namespace

void hex_lower_append(std::span<const std::uint8_t> bytes, std::string& out) {
  static constexpr char digits[] = "0123456789abcdef";
  std::size_t start = out.size();
  out.resize(start + bytes.size() * 2);
  char* p = out.data() + start;
  for (std::uint8_t b : bytes) {
    *p++ = digits[b >> 4];
    *p++ = digits[b & 15];
  }
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  hex_lower_append(bytes, out);
  return out;
}

Result<SecretBytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return fail("Odd number of digits");
  SecretBytes out(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto hi_c = static_cast<unsigned char>(text[i]);
    auto lo_c = static_cast<unsigned char>(text[i + 1]);
    int hi = hex_value(hi_c);
    if (hi < 0) return fail("Invalid character " + quoted_char(hi_c) + " at position " + std::to_string(i));
    int lo = hex_value(lo_c);
    if (lo < 0)
      return fail("Invalid character " + quoted_char(lo_c) + " at position " + std::to_string(i + 1));
    out.data()[i / 2] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  return out;
}

}  // namespace dv::protect
