// JSON text writer: compact (no whitespace between tokens) or indented (two
// spaces per level, one member per line, ": " after keys, no final line feed).
//
// Strings are escaped minimally: quotation mark, backslash, the five short
// escapes and "\u00xx" (lowercase hex) for other control characters; all
// else, non-ASCII included, is written as UTF-8 bytes unchanged. Floats are
// written in their shortest round-trip form (50.0, 0.25, 1e16, 1.5e-7);
// non-finite floats as null. Writing never fails. One Writer per output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/json/value.h"

namespace dv::json {

// Appends the float layout used everywhere (see header comment).
void append_f64(std::string& out, double d);
std::string format_f64(double d);
// Appends s as a quoted, escaped JSON string.
void append_quoted(std::string& out, std::string_view s);

class Writer {
 public:
  explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

  void null();
  void boolean(bool b);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double d);
  void string(std::string_view s);
  void value(const Value& v);

  void begin_object();
  void key(std::string_view k);  // the member's value must follow
  void end_object();
  void begin_array();
  void end_array();

 private:
  void before_value();
  void newline_indent();
  struct Frame {
    bool first = true;
    bool object = false;
  };
  std::string& out_;
  bool pretty_;
  bool after_key_ = false;
  std::vector<Frame> stack_;
};

std::string to_string(const Value& v);
std::string to_string_pretty(const Value& v);

}  // namespace dv::json
