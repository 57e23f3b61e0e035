/*
 * Out-of-line Value accessors: numeric widening to double with 0.0 for non-numbers, member lookup
 * that tolerates non-objects, and member access that creates missing keys.
 */
#include "model/json/value.h"

namespace dv::json {

double Value::to_f64() const {
  switch (kind()) {
    case Kind::u64: return static_cast<double>(as_u64());
    case Kind::i64: return static_cast<double>(as_i64());
    case Kind::f64: return as_f64();
    default: return 0.0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& obj = as_object();
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &it->second;
}

// Missing keys are inserted as null; a value that is neither null nor an object makes as_object
// throw std::bad_variant_access.
Value& Value::operator[](std::string_view key) {
  if (is_null()) v_ = Object{};
  auto& obj = as_object();
  auto it = obj.find(key);
  if (it == obj.end()) it = obj.emplace(std::string(key), Value{}).first;
  return it->second;
}

}  // namespace dv::json
