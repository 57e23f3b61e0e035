/*
 * Turns database values into the text written to exports. PostgreSQL booleans and floats are
 * normalised by their type OID, MySQL bytes are kept when valid UTF-8 and repaired otherwise, and
 * SQLite values are rendered by their storage class; each append function has a wrapper that
 * returns a fresh string.
 */
#include "db_export/db_values.h"

#include <charconv>

#include "db/text_utf8.h"
#include "protect/typed_value.h"

namespace dv::db_export {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Rewrites exponent notation without an exponent, e.g. "1.25e2" gives "125", "1.5e-3" gives
// "0.0015" and "1.500e1" gives "15"; input without e or E is returned as is.
std::string plain_float_text(std::string_view s) {
  if (s == "Infinity") return "inf";
  if (s == "-Infinity") return "-inf";
  std::size_t e = s.find_first_of("eE");
  if (e == std::string_view::npos) return std::string(s);
  std::string_view mantissa = s.substr(0, e);
  std::string_view exponent_text = s.substr(e + 1);
  if (!exponent_text.empty() && exponent_text[0] == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  auto r =
      std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  // An exponent that is not a whole integer, such as "1e5x", leaves the text unchanged.
  if (r.ec != std::errc() || r.ptr != exponent_text.data() + exponent_text.size()) {
    return std::string(s);
  }
  bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) mantissa.remove_prefix(1);
  std::string digits;
  // -1 marks a mantissa with no point, which then places the point after the last digit.
  int before_point = -1;
  for (char c : mantissa) {
    if (c == '.') {
      before_point = static_cast<int>(digits.size());
    } else if (is_digit(c)) {
      digits += c;
    } else {
      return std::string(s);
    }
  }
  if (digits.empty()) return std::string(s);
  if (before_point < 0) before_point = static_cast<int>(digits.size());
  // Leading zeros of the mantissa ("0.5e3") do not count as digits.
  while (digits.size() > 1 && digits[0] == '0') {
    digits.erase(0, 1);
    --before_point;
  }
  // Trailing zeros go only while they would fall after the shifted point, so no significant digit
  // or needed zero is lost.
  while (digits.size() > 1 && digits.back() == '0' &&
         static_cast<int>(digits.size()) > before_point + exponent) {
    digits.pop_back();
  }
  const int n = static_cast<int>(digits.size());
  const int point = before_point + exponent;
  std::string out = negative ? "-" : "";
  // The shifted point falls before the digits, at or past their end, or between them.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

void append_postgres_value(std::uint32_t type_oid, std::string_view text, std::string& out) {
  switch (type_oid) {
    case pg_bool_oid:
      // PostgreSQL's t and f become true and false; any other text passes through.
      out += text == "t" ? "true" : text == "f" ? "false" : text;
      return;
    case pg_float4_oid:
    case pg_float8_oid:
      // Only the exponent and infinity forms need rewriting.
      if (text.find_first_of("eEI") != std::string_view::npos) {
        out += plain_float_text(text);
        return;
      }
      break;
    default:
      break;
  }
  out += text;
}

std::string postgres_value_to_string(std::uint32_t type_oid, std::string_view text) {
  std::string out;
  append_postgres_value(type_oid, text, out);
  return out;
}

void append_mysql_value(const char* data, unsigned long length, std::string& out) {
  // A null pointer, which is how MySQL gives SQL NULL, appends nothing.
  if (data == nullptr) return;
  std::string_view bytes(data, length);
  if (db::is_valid_utf8(bytes)) {
    out += bytes;
  } else {
    out += db::lossy_utf8(bytes);
  }
}

std::string mysql_value_to_string(const char* data, unsigned long length) {
  std::string out;
  append_mysql_value(data, length, out);
  return out;
}

void append_sqlite_value(sqlite3_stmt* stmt, int column, std::string& out) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      if (p == nullptr) return;
      std::string_view text(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
      // Text that is not valid UTF-8 appends nothing.
      if (db::is_valid_utf8(text)) out += text;
      return;
    }
    case SQLITE_INTEGER: {
      // 24 bytes hold the longest 64-bit integer, which is 20 characters with its sign.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf,
                             static_cast<long long>(sqlite3_column_int64(stmt, column)));
      out.append(buf, r.ptr);
      return;
    }
    case SQLITE_FLOAT:
      out += protect::plain_number_text(sqlite3_column_double(stmt, column));
      return;
    default:  // NULL and BLOB
      return;
  }
}

}  // namespace dv::db_export
