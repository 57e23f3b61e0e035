/*
 * Recognises integer and decimal texts and trims white space, working on string views. parse_i64
 * and is_float_syntax check the exact character pattern by hand before from_chars reads the value,
 * so a text that from_chars would read only in part never counts as a number. parse_f64 relies on
 * is_float_syntax and handles the sign, infinity and NaN itself. trim_space peels one white-space
 * character at a time from each end.
 */
#include "inspect/number_syntax.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace dv::inspect {
namespace {

// Lower-cases only `a`, so `b` must already be lower case; each call here passes a lower-case
// literal.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the white-space character at the front of `s` (0: none), for
// ASCII white space and the Unicode spaces that appear in spreadsheets.
std::size_t space_at_front(std::string_view s) {
  if (s.empty()) return 0;
  auto b = static_cast<unsigned char>(s[0]);
  if (b == ' ' || (b >= '\t' && b <= '\r')) return 1;
  if (s.size() >= 2 && b == 0xC2 && (static_cast<unsigned char>(s[1]) == 0xA0 ||
                                     static_cast<unsigned char>(s[1]) == 0x85))
    return 2;
  if (s.size() >= 3 && b == 0xE2) {
    auto b1 = static_cast<unsigned char>(s[1]);
    auto b2 = static_cast<unsigned char>(s[2]);
    if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (b1 == 0x81 && b2 == 0x9F) return 3;
  }
  if (s.size() >= 3 && b == 0xE3 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) == 0x80)
    return 3;
  return 0;
}

// Tries tails of one to three bytes and takes the first that is exactly one space character; for a
// text ending in the bytes C2 A0, the one-byte tail fails and the two-byte tail returns 2.
std::size_t space_at_back(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    if (space_at_front(tail) == len) return len;
  }
  return 0;
}

}  // namespace

std::optional<std::int64_t> parse_i64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // One "+" is stripped above and one "-" is skipped here. The digit loop then rejects anything
  // else, including a lone sign, so from_chars can only fail on overflow: "9223372036854775808"
  // gives nothing.
  std::size_t digits_from = s[0] == '-' ? 1 : 0;
  if (digits_from == s.size()) return std::nullopt;
  for (std::size_t i = digits_from; i < s.size(); ++i) {
    if (!is_digit(s[i])) return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_float_syntax(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  if (iequals(s, "inf") || iequals(s, "infinity") || iequals(s, "nan")) return true;
  std::size_t i = 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // Digits before and after the point count together, so ".5" and "5." pass but "." alone does
  // not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

std::optional<double> parse_f64(std::string_view s) {
  if (!is_float_syntax(s)) return std::nullopt;
  // The sign is kept apart and applied last, so "-0" yields negative zero, while "-nan" still
  // yields an unsigned quiet NaN.
  bool negative = !s.empty() && s[0] == '-';
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // from_chars takes neither a leading "+" nor a bare trailing ".".
  std::string text(body);
  if (text.back() == '.') text.pop_back();
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Too large overflows to infinity, too small underflows to zero.
    v = std::strtod(text.c_str(), nullptr);
  } else if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

std::string_view trim_space(std::string_view s) {
  while (std::size_t n = space_at_front(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_back(s)) s.remove_suffix(n);
  // The result views the caller's text, so it stays valid only as long as that text.
  return s;
}

}  // namespace dv::inspect
