// DeError: why a JSON reading failed, with the position where the reader
// noticed it (line and column from 1; 0 while not yet known).
//
// Readers raise DeError internally and turn it into text at the public
// edge: "{message} at line {line} column {column}" for JSON text, the bare
// message for an already parsed value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/json/value.h"

namespace dv::json {

struct DeError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  bool positioned() const { return line != 0; }
  std::string text() const;
};

// The {found} descriptions used by "invalid type" and "invalid value".
std::string describe_string(std::string_view s);
std::string describe(const Value& v);
std::string describe_unsigned(std::uint64_t v);
std::string describe_signed(std::int64_t v);
std::string describe_float(double v);

DeError invalid_type(std::string_view found, std::string_view expected);
DeError invalid_value(std::string_view found, std::string_view expected);
DeError invalid_length(std::size_t n, std::string_view expected);
DeError missing_field(std::string_view key);
DeError duplicate_field(std::string_view key);
DeError custom_error(std::string message);

}  // namespace dv::json
