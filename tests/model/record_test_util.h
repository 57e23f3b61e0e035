// Helpers shared by the record tests: parse a literal into a value, and turn
// a reading into one comparable line ("ERR <message>" on failure).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "model/json/record.h"

namespace dv::testing {

inline json::Value val(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Reads T from the parsed text and shows it with `show`, or gives the error.
template <class T, class F>
std::string read_value(std::string_view text, F show) {
  auto r = json::from_value<T>(val(text));
  return r ? show(*r) : "ERR " + r.error();
}

// Reads T from JSON text and shows it, or gives the positioned error.
template <class T, class F>
std::string read_text(std::string_view text, F show) {
  auto r = json::from_text<T>(text);
  return r ? show(*r) : "ERR " + r.error();
}

template <class T>
std::string opt(const std::optional<T>& v) {
  if (!v) return "-";
  if constexpr (std::is_same_v<T, bool>)
    return *v ? "true" : "false";
  else if constexpr (std::is_same_v<T, std::string>)
    return *v;
  else if constexpr (std::is_signed_v<T>)
    return std::to_string(static_cast<long long>(*v));
  else
    return std::to_string(static_cast<unsigned long long>(*v));
}

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

}  // namespace dv::testing
