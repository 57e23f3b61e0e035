/*
 * Trims Unicode white space from UTF-8 text and builds quoted SQL identifiers and checked custom
 * queries from user input. space_at decodes a one- to three-byte sequence at a position and
 * reports the byte length of a white-space character found there. trim_unicode_space peels such
 * characters from the front, then from the back through trailing_space_start. The quoting and
 * query functions trim first and then work on the trimmed view, which points into the caller's
 * text.
 */
#include "db/sql_text.h"

#include <cstdint>
#include <vector>

namespace dv::db {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length in bytes of a white-space character starting at s[i], or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // No listed code point needs four bytes, so longer sequences are never treated as white space.
  // Example: NBSP is C2 A0, which decodes to 0xA0 with length 2; U+3000 is E3 80 80, with length
  // 3.
  if (c < 0x80) return is_white_space(c) ? 1 : 0;
  if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
    std::uint32_t cp = ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
    return (b(i + 1) & 0xC0) == 0x80 && is_white_space(cp) ? 2 : 0;
  }
  if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
    std::uint32_t cp = ((c & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
    bool cont = (b(i + 1) & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80;
    return cont && is_white_space(cp) ? 3 : 0;
  }
  return 0;
}

// Start of the white-space character that ends s, or s.size() when none.
std::size_t trailing_space_start(std::string_view s) {
  // Tries the last one, two and three bytes as a complete character, so a multi-byte space is cut
  // off whole.
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::size_t at = s.size() - len;
    if (space_at(s, at) == len) return at;
  }
  return s.size();
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = space_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t at = trailing_space_start(s);
    if (at == s.size()) break;
    s = s.substr(0, at);
  }
  return s;
}

std::string quote_sql_identifier(std::string_view db_type, std::string_view part) {
  char open = '"';
  char close = '"';
  if (db_type == "sqlserver") {
    open = '[';
    close = ']';
  } else if (db_type == "mysql") {
    open = close = '`';
  }
  std::string out;
  out.reserve(part.size() + 2);
  out += open;
  for (char c : part) {
    out += c;
    // Doubling the closing character keeps it inside the name: the part a]b for sqlserver gives
    // [a]]b].
    if (c == close) out += c;
  }
  out += close;
  return out;
}

Result<std::string> quote_qualified_identifier(std::string_view identifier,
                                               std::string_view db_type) {
  std::string_view name = trim_unicode_space(identifier);
  if (name.empty()) return fail("Empty SQL identifier");
  if (name.find('\0') != std::string_view::npos) return fail("SQL identifier contains a NUL byte");
  std::string out;
  std::size_t start = 0;
  // Splits on every dot and trims each part: " dbo . t " for sqlserver gives [dbo].[t].
  while (true) {
    std::size_t dot = name.find('.', start);
    std::string_view part = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (start != 0) out += '.';
    out += quote_sql_identifier(db_type, trim_unicode_space(part));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::string_view trimmed_custom_query(std::string_view query) {
  std::string_view q = trim_unicode_space(query);
  while (!q.empty() && q.back() == ';') q.remove_suffix(1);
  return trim_unicode_space(q);
}

Status validate_custom_query(std::string_view query) {
  std::string_view q = trimmed_custom_query(query);
  if (q.empty()) return fail("Custom query is empty.");
  if (q.find(';') != std::string_view::npos) {
    return fail("Custom query must be a single statement (no ';').");
  }
  return ok();
}

}  // namespace dv::db
