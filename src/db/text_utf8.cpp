/*
 * Checks and repairs UTF-8 for database values: is_valid_utf8 delegates to core/utf8, and
 * lossy_utf8 walks the bytes with its own strict decoder.
 */
#include "db/text_utf8.h"

#include "core/utf8.h"

#include <cstdint>

namespace dv::db {
namespace {

// Length of the valid sequence at s[i], or 0 when it is not valid
// (overlong forms, surrogates and values above U+10FFFF included).
std::size_t sequence_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  std::uint32_t cp = 0;
  // C0 and C1 are left out as leads because they could only start overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the input is invalid.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // For example ED A0 80 decodes to 0xD800, a surrogate, and E0 80 80 to 0, an overlong form; both
  // return 0.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
    return 0;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) { return utf8::is_valid_utf8(s); }

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = sequence_at(s, i);
    // Replacement goes byte by byte: an invalid sequence yields one U+FFFD per byte until a valid
    // start is found, e.g. a truncated E2 82 yields two.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace dv::db
