// json::Value: a parsed JSON document held in memory.
//
// Numbers keep the reader's three forms: a non-negative integer that fits is
// held as u64, a negative one that fits as i64, anything else as f64. Objects
// hold each key once, in ascending byte order of the keys, so a value built
// here is always written with sorted keys. Plain value type; no shared state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dv::json {

class Value;
using Array = std::vector<Value>;
// std::less<> over std::string compares bytes as unsigned chars: byte order.
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  enum class Kind { null, boolean, u64, i64, f64, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT
  Value(bool b) : v_(b) {}  // NOLINT
  Value(int i) { set_signed(i); }  // NOLINT
  Value(unsigned u) : v_(static_cast<std::uint64_t>(u)) {}  // NOLINT
  Value(long i) { set_signed(i); }  // NOLINT
  Value(long long i) { set_signed(i); }  // NOLINT
  Value(unsigned long u) : v_(static_cast<std::uint64_t>(u)) {}  // NOLINT
  Value(unsigned long long u) : v_(static_cast<std::uint64_t>(u)) {}  // NOLINT
  Value(double d) : v_(d) {}  // NOLINT
  Value(const char* s) : v_(std::string(s)) {}  // NOLINT
  explicit Value(std::string s) : v_(std::move(s)) {}
  explicit Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}  // NOLINT
  Value(Object o) : v_(std::move(o)) {}  // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_number() const { return kind() == Kind::u64 || kind() == Kind::i64 || kind() == Kind::f64; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
  double as_f64() const { return std::get<double>(v_); }
  // Any number as a double (integers converted).
  double to_f64() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Member lookup; nullptr when this is not an object or has no such key.
  const Value* find(std::string_view key) const;
  // Object member access, turning a null into an empty object first.
  Value& operator[](std::string_view key);

  friend bool operator==(const Value&, const Value&) = default;

 private:
  void set_signed(long long i) {
    if (i >= 0) v_ = static_cast<std::uint64_t>(i);
    else v_ = static_cast<std::int64_t>(i);
  }
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      v_;
};

}  // namespace dv::json
