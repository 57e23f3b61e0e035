// TextReader: the tokenizer under every reading from JSON text.
//
// It reads one document from a byte string and raises DeError with the
// position at which it noticed a fault, using the exact cause texts of the
// record rules ("expected value", "trailing comma", ...). Whitespace is only
// space, tab, line feed and carriage return (a byte-order mark is not).
// Positions: error() reports the bytes consumed on the current line,
// peek_error() one byte further. At most 128 arrays and objects read as
// values may be open at once; skipped values have no such limit.
// Not thread-safe; one reader per document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/json/error.h"
#include "model/json/value.h"

namespace dv::json {

// A number as the reader found it: u64 when non-negative and it fits, i64
// when negative and it fits, f64 otherwise.
struct Number {
  enum class Kind { u64, i64, f64 } kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string describe() const;
  Value to_value() const;
};

class TextReader {
 public:
  static constexpr int max_depth = 128;

  explicit TextReader(std::string_view text) : s_(text) {}

  // Skips whitespace and returns the next byte without consuming it.
  std::optional<unsigned char> parse_whitespace();
  void eat() { ++i_; }

  DeError error(std::string_view cause) const;       // at the current index
  DeError peek_error(std::string_view cause) const;  // one byte further
  // Gives a not yet positioned error the current position.
  void fix(DeError& e) const;

  // Recursion accounting around a container read as a value.
  void enter();
  void leave() { ++depth_left_; }

  // After the opening quote: the decoded string, up to and past the closing quote.
  std::string parse_str();
  void parse_ident(std::string_view rest);
  // The first byte of the number ('-' already eaten when !positive) is next.
  Number parse_integer(bool positive);
  // Reads and discards one value of any shape (no depth limit).
  void ignore_value();

  // Reads past the offending scalar and raises "invalid type: {found},
  // expected {expected}" (or the syntax error met on the way).
  [[noreturn]] void throw_invalid_type(std::string_view expected);

  // Sequence and map access after the opening bracket was eaten; `first`
  // tracks whether a separator is needed.
  bool next_element(bool& first);
  std::optional<std::string> next_key(bool& first);
  void parse_object_colon();
  void end_seq();
  void end_map();
  // The document must end here (only whitespace may follow).
  void end();

  // Reads one value of any type as a Value (containers count for depth).
  Value parse_value();

 private:
  std::optional<unsigned char> peek() const {
    if (i_ < s_.size()) return static_cast<unsigned char>(s_[i_]);
    return std::nullopt;
  }
  unsigned char peek_or_null() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0; }
  std::uint16_t decode_hex_escape();
  void scan_str(std::string* out);
  Number parse_number(bool positive, std::uint64_t significand, std::size_t start);
  Number parse_float_tail(bool positive, std::size_t start);
  void ignore_integer();
  void ignore_exponent();
  DeError position_error(std::string_view cause, std::size_t index) const;

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_left_ = max_depth + 1;
};

}  // namespace dv::json
