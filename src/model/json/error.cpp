/*
 * Builds the failure texts of JSON reading: short "found" descriptions of values, the invalid
 * type, value and length messages, the missing and duplicate field messages, and the final text. A
 * DeError's position is added only once its line is known (non-zero). None of these messages carry
 * a position themselves; the readers add one later.
 */
#include "model/json/error.h"

#include <charconv>

#include "model/json/writer.h"

namespace dv::json {

std::string DeError::text() const {
  if (!positioned()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string describe_string(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string describe_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_signed(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string describe_float(double v) {
  std::string s = "floating point `";
  // NaN is the only value unequal to itself, and the two infinities are matched by comparison with
  // 1.0/0.0; only finite values reach append_f64.
  if (v != v) s += "NaN";
  else if (v == 1.0 / 0.0) s += "inf";
  else if (v == -1.0 / 0.0) s += "-inf";
  else append_f64(s, v);
  s.push_back('`');
  return s;
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::u64: return describe_unsigned(v.as_u64());
    case Value::Kind::i64: return describe_signed(v.as_i64());
    case Value::Kind::f64: return describe_float(v.as_f64());
    case Value::Kind::string: return describe_string(v.as_string());
    case Value::Kind::array: return "sequence";
    case Value::Kind::object: return "map";
  }
  // Reached only by a kind outside the enumeration.
  return "null";
}

// Example: invalid_type("boolean `true`", "a string") gives "invalid type: boolean `true`,
// expected a string".
DeError invalid_type(std::string_view found, std::string_view expected) {
  return {"invalid type: " + std::string(found) + ", expected " + std::string(expected)};
}
DeError invalid_value(std::string_view found, std::string_view expected) {
  return {"invalid value: " + std::string(found) + ", expected " + std::string(expected)};
}
DeError invalid_length(std::size_t n, std::string_view expected) {
  return {"invalid length " + std::to_string(n) + ", expected " + std::string(expected)};
}
DeError missing_field(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }
DeError duplicate_field(std::string_view key) {
  return {"duplicate field `" + std::string(key) + "`"};
}
DeError custom_error(std::string message) { return {std::move(message)}; }

}  // namespace dv::json
