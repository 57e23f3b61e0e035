/*
 * Validates a CSV file by decoding it, choosing a delimiter, counting lines, guessing the header
 * row and running the structure check, all gathered into a ValidationResult. It also turns a
 * delimiter text into the single byte the CSV reader uses.
 */
#include "inspect/csv_validation.h"

#include <system_error>

#include "inspect/csv_structure.h"
#include "inspect/delimiter_detection.h"
#include "inspect/header_detection.h"
#include "inspect/text_decode.h"

namespace dv::inspect {
namespace {

// Code point of the UTF-8 character at the front of a non-empty text; a
// broken sequence gives its first byte.
std::uint32_t first_code_point(std::string_view s) {
  auto b = static_cast<unsigned char>(s[0]);
  // The sequence length comes from the lead byte alone, and continuation bytes are not checked.
  // For "é" (C3 A9) the result is 0xE9.
  std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (len > s.size()) return b;
  std::uint32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

}  // namespace

char delimiter_byte(const std::optional<std::string>& delimiter) {
  if (!delimiter || delimiter->empty()) return ',';
  // A code point above 0xFF keeps only its low byte: 0x2022 becomes 0x22, the double quote, which
  // usable_delimiter then rejects.
  return static_cast<char>(first_code_point(*delimiter) & 0xFF);
}

ValidationResult validate_csv_file(const std::filesystem::path& file_path,
                                   const std::optional<std::string>& delimiter) {
  ValidationResult result;
  std::error_code ec;
  auto status = std::filesystem::status(file_path, ec);
  if (ec || !std::filesystem::exists(status)) {
    result.error = "File does not exist";
    return result;
  }
  auto decoded = decode_text_file(file_path);
  if (!decoded) {
    result.error = "Failed to read file: " + decoded.error();
    return result;
  }
  const std::string& text = decoded->text;
  result.detected_encoding = decoded->encoding;
  auto first = first_lines(text, 1);
  if (first.empty()) {
    result.error = "File is empty";
    return result;
  }
  char sep = delimiter ? delimiter_byte(delimiter) : detect_delimiter(text);
  result.detected_delimiter = sep;
  result.estimated_rows = count_lines(text);
  result.has_header = guess_has_header(first[0], sep);
  // Fields set above stay in the result when this check fails. A given delimiter that is a quote
  // or a line break fails here, as a parse error.
  if (auto checked = check_csv_structure(text, sep); !checked) {
    result.error = "CSV structure validation failed: " + checked.error();
    return result;
  }
  result.is_valid = true;
  return result;
}

}  // namespace dv::inspect
