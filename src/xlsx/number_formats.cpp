/*
 * Scans a format code left to right, skipping quoted literals, escaped characters and bracketed
 * sections. It answers true at the first date or time letter or elapsed-time bracket.
 */
#include "xlsx/number_formats.h"

namespace dv::xlsx {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_date_letter(char c) {
  c = lower(c);
  return c == 'y' || c == 'm' || c == 'd' || c == 'h' || c == 's';
}

// "[h]", "[hh]", "[mm]", "[ss]": elapsed time.
bool is_elapsed_bracket(std::string_view inside) {
  if (inside.empty()) return false;
  char first = lower(inside[0]);
  if (first != 'h' && first != 'm' && first != 's') return false;
  for (char c : inside) {
    // Every letter inside must match the first, so "[hh]" counts as elapsed time, while "[hm]" and
    // "[Red]" do not.
    if (lower(c) != first) return false;
  }
  return true;
}

}  // namespace

bool is_builtin_date_format(std::uint32_t id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
         (id >= 50 && id <= 58);
}

bool is_date_format_code(std::string_view code) {
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    switch (c) {
      case '"': {
        std::size_t close = code.find('"', i + 1);
        // An unclosed quote or bracket makes the whole code a non-date instead of reading on into
        // it.
        if (close == std::string_view::npos) return false;
        i = close;
        break;
      }
      case '\\':
      case '_':
      case '*':
        // This step plus the loop's own step skip the following character, so "\d" shows a literal
        // d and is not a day.
        ++i;  // the next character is shown (or spaced, or repeated) as is
        break;
      case '[': {
        std::size_t close = code.find(']', i + 1);
        if (close == std::string_view::npos) return false;
        if (is_elapsed_bracket(code.substr(i + 1, close - i - 1))) return true;
        i = close;
        break;
      }
      default:
        if (is_date_letter(c)) return true;
    }
  }
  return false;
}

}  // namespace dv::xlsx
