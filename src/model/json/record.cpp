/*
 * Non-template helpers for the record and enumeration codecs: the "struct ..." wording of
 * expectations, the variant lists of unknown-variant errors, whole-document parsing into a Value,
 * and the failure texts of command arguments.
 */
#include "model/json/record.h"

namespace dv::json {

namespace detail {

std::string expected_struct(std::string_view name) { return "struct " + std::string(name); }

// A four-field record such as CsvColumn gives "struct CsvColumn with 4 elements"; n of 1 takes the
// singular "element".
std::string expected_struct_len(std::string_view name, std::size_t n) {
  return "struct " + std::string(name) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

}  // namespace detail

std::string expected_variants(const std::string_view* names, std::size_t count) {
  std::string out;
  // No variants gives "there are no variants"; three or more are joined with commas after "one
  // of".
  if (count == 0) return "there are no variants";
  if (count == 1) return "`" + std::string(names[0]) + "`";
  if (count == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out = "one of ";
  for (std::size_t k = 0; k < count; ++k) {
    if (k) out += ", ";
    out += "`" + std::string(names[k]) + "`";
  }
  return out;
}

DeError unknown_variant(std::string_view s, const std::string_view* names, std::size_t count) {
  return {"unknown variant `" + std::string(s) + "`, expected " + expected_variants(names, count)};
}

Result<Value> parse(std::string_view text) {
  TextReader r(text);
  try {
    Value v = r.parse_value();
    // end refuses anything but whitespace after the value. The caught error gets the reader's
    // position through fix, and text() appends it.
    r.end();
    return v;
  } catch (DeError& e) {
    r.fix(e);
    return fail(e.text());
  }
}

std::string missing_arg_cause(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

// Example: key filters of command save_file_dialog gives "invalid args `filters` for command
// `save_file_dialog`: " followed by the cause.
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(cause);
}

}  // namespace dv::json
