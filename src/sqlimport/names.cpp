/*
 * Turns CSV file paths and header texts into SQL Server identifiers. Text is decoded as UTF-8 with
 * ICU: letters and digits are kept and every other code point becomes an underscore. A name that
 * starts with a number gets a prefix. A name that matches the reserved list, compared in ASCII
 * lowercase, gets another prefix. table_name_for_csv joins the folders below the scan root with
 * the file stem, so the sub-folder path becomes part of the table name.
 */
#include "sqlimport/names.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/utf8.h"

namespace dv::sqlimport {
namespace {

// The words are all lowercase because is_reserved_name lowers its input before the lookup.
constexpr std::array<std::string_view, 70> reserved_words = {
    "procedure", "order",    "user",   "table",    "index",   "key",    "primary",  "foreign",
    "select",    "insert",   "update", "delete",   "create",  "drop",   "alter",    "grant",
    "revoke",    "commit",   "rollback", "transaction", "database", "schema", "view", "trigger",
    "function",  "cursor",   "declare", "begin",   "end",     "if",     "else",     "while",
    "for",       "case",     "when",   "then",     "return",  "exec",   "execute",  "union",
    "join",      "inner",    "outer",  "left",     "right",   "full",   "cross",    "where",
    "having",    "group",    "by",     "distinct", "top",     "limit",  "offset",   "fetch",
    "with",      "as",       "exists", "in",       "like",    "between", "null",    "not",
    "and",       "or",       "is",     "all",      "any",     "some"};

// Calls f(code point) for each character of the text, invalid bytes read
// as U+FFFD.
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
  // Invalid input is converted lossily before decoding. A negative c from U8_NEXT is still mapped
  // to U+FFFD.
  const std::string clean = utf8::is_valid_utf8(text) ? std::string(text) : utf8::lossy_utf8(text);
  const auto* s = reinterpret_cast<const std::uint8_t*>(clean.data());
  const auto length = static_cast<std::int32_t>(clean.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    f(c < 0 ? 0xFFFD : c);
  }
}

bool is_numeric(UChar32 c) {
  // ASCII accepts only 0 to 9. Other code points go by ICU general category: decimal digits,
  // letter numbers and other numbers.
  if (c < 0x80) return c >= '0' && c <= '9';
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphanumeric(UChar32 c) {
  // Setting bit 0x20 folds ASCII uppercase onto lowercase, so one range test covers both cases.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || is_numeric(c);
}

bool starts_numeric(std::string_view text) {
  if (text.empty()) return false;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t i = 0;
  UChar32 c;
  U8_NEXT(s, i, static_cast<std::int32_t>(text.size()), c);
  // Only the first code point is tested; a malformed first sequence gives a negative c and the
  // answer false.
  return c >= 0 && is_numeric(c);
}

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The path's components, as iterating a path gives them less the empty
// name after a trailing separator and "." anywhere but first.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  for (const auto& part : path) {
    // A "." is kept only as the first component, so relative paths such as "./data" keep their
    // leading dot.
    if (part.empty()) continue;
    if (part == "." && !out.empty()) continue;
    out.push_back(part);
  }
  return out;
}

std::string component_text(const std::filesystem::path& part) {
  // A root "/" becomes a backslash; inside a table name it is later sanitized to "_".
  if (part == "/") return "\\";
  return utf8::lossy_utf8(part.string());
}

}  // namespace

bool is_reserved_name(std::string_view name) {
  std::string lower;
  bool ascii_only = true;
  for_each_code_point(name, [&](UChar32 c) {
    UChar32 l = u_tolower(c);
    // Any code point whose lowercase form is not ASCII makes the name non-reserved. For example,
    // "Order" lowers to "order" and matches.
    if (l >= 0x80) ascii_only = false;
    if (l < 0x80) lower.push_back(static_cast<char>(l));
  });
  if (!ascii_only) return false;
  return std::find(reserved_words.begin(), reserved_words.end(), lower) != reserved_words.end();
}

std::string sanitize_identifier_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](UChar32 c) {
    // Each code point that is not alphanumeric becomes one underscore, so "unit price" becomes
    // "unit_price", while accented letters are kept.
    if (is_alphanumeric(c)) {
      utf8::append_utf8(out, static_cast<std::uint32_t>(c));
    } else {
      out.push_back('_');
    }
  });
  return out;
}

std::string file_stem_to_table_name(std::string_view text) {
  while (ends_with(text, ".csv")) text.remove_suffix(4);
  while (ends_with(text, ".CSV")) text.remove_suffix(4);
  std::string name = sanitize_identifier_chars(text);
  if (name.empty()) return "imported_table";
  // For example, "1st_quarter" becomes "table_1st_quarter".
  if (starts_numeric(name)) return "table_" + name;
  return name;
}

std::vector<std::string> path_component_texts(const std::filesystem::path& path) {
  std::vector<std::string> out;
  for (const auto& part : components(path)) out.push_back(component_text(part));
  return out;
}

std::string table_name_for_csv(const std::filesystem::path& file,
                               const std::filesystem::path& root) {
  // stem() drops only the last extension; file_stem_to_table_name then strips any further .csv
  // suffixes.
  const std::string stem =
      file.has_filename() ? utf8::lossy_utf8(file.filename().stem().string()) : std::string();
  auto file_parts = components(file);
  const auto root_parts = components(root);
  std::vector<std::filesystem::path> relative = file_parts;
  // The components are compared exactly, so the part below the root is kept only when the root is
  // spelled the same way. A "./data" root does not match a "data/x.csv" file, and then the whole
  // path is used.
  if (root_parts.size() <= file_parts.size() &&
      std::equal(root_parts.begin(), root_parts.end(), file_parts.begin())) {
    relative.assign(file_parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()),
                    file_parts.end());
  }
  std::string name;
  // When only the file is left, its stem alone gives the name.
  if (relative.size() <= 1) {
    name = file_stem_to_table_name(stem);
  } else {
    std::string joined;
    for (std::size_t i = 0; i + 1 < relative.size(); ++i) {
      if (i > 0) joined += '_';
      joined += component_text(relative[i]);
    }
    // For example, with root "data", the file "data/east/q1/sales.csv" leaves [east, q1,
    // sales.csv] and gives "east_q1" + "_" + "sales", which is "east_q1_sales".
    name = file_stem_to_table_name(joined) + "_" + file_stem_to_table_name(stem);
  }
  // The reserved check applies to the whole final name, so only a single reserved word such as
  // "order" becomes "tbl_order".
  if (is_reserved_name(name)) return "tbl_" + name;
  return name;
}

// For example, "" becomes "unnamed_column", "1st" becomes "col_1st", and "Order" becomes
// "col_Order" because its lowercase form is reserved.
std::string sql_column_name(std::string_view header) {
  std::string name = sanitize_identifier_chars(header);
  if (name.empty()) {
    name = "unnamed_column";
  } else if (starts_numeric(name)) {
    name = "col_" + name;
  }
  if (is_reserved_name(name)) return "col_" + name;
  return name;
}

}  // namespace dv::sqlimport
