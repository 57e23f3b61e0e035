// Codec helpers that the request and result records share beyond the
// generic record rules:
//   match_field<R>(key)   the position of a record's field named by key;
//   UnitEnumCodec<E>      a data-less enumeration read from a parsed value,
//                         whose {"word": null} form insists on null ("unit");
//                         EmptyMapIsUnit also takes {"word": {}}, as the
//                         enumerations nested in a tagged variant do;
//   FiniteF64             an f64 written as 0.0 when it is not finite, so a
//                         record holding it always reads back.
// Stateless; readers raise json::DeError like every codec.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "model/json/codec.h"
#include "model/json/record.h"

namespace dv {

// Field position in declaration order, or none for a key the record skips.
template <class R>
std::optional<std::size_t> match_field(std::string_view key) {
  int i = json::Codec<R>::match(key);
  if (i < 0) return std::nullopt;
  return static_cast<std::size_t>(i);
}

// A float that is never written as null: not-a-number and the infinities
// become 0.0. Reads as any f64.
struct FiniteF64 {
  double value = 0;
  constexpr FiniteF64() = default;
  constexpr FiniteF64(double v) : value(v) {}          // NOLINT
  constexpr operator double() const { return value; }  // NOLINT
  friend constexpr bool operator==(FiniteF64 a, FiniteF64 b) { return a.value == b.value; }
};

template <>
struct json::Codec<FiniteF64> {
  static FiniteF64 read(TextReader& r) { return Codec<double>::read(r); }
  static FiniteF64 read(const Value& v) { return Codec<double>::read(v); }
  static void write(Writer& w, FiniteF64 d) { w.f64(std::isfinite(d.value) ? d.value : 0.0); }
};

namespace json {

template <Enumeration E, bool EmptyMapIsUnit = false>
struct UnitEnumCodec {
  static constexpr auto& variants = EnumTraits<E>::variants;

  static E lookup(std::string_view s) {
    for (const auto& [word, value] : variants)
      if (word == s) return value;
    std::array<std::string_view, std::tuple_size_v<std::decay_t<decltype(variants)>>> names{};
    for (std::size_t k = 0; k < names.size(); ++k) names[k] = variants[k].first;
    throw unknown_variant(s, names.data(), names.size());
  }
  static E read(const Value& v) {
    if (v.is_string()) return lookup(v.as_string());
    if (v.is_object()) {
      const auto& obj = v.as_object();
      if (obj.size() != 1) throw invalid_value("map", "map with a single key");
      E value = lookup(obj.begin()->first);
      const Value& unit = obj.begin()->second;
      const bool empty_map = EmptyMapIsUnit && unit.is_object() && unit.as_object().empty();
      if (!unit.is_null() && !empty_map) throw invalid_type(describe(unit), "unit");
      return value;
    }
    throw invalid_type(describe(v), "string or map");
  }
  // These enumerations only arrive inside command arguments; from text the
  // value is parsed whole and judged as above.
  static E read(TextReader& r) {
    Value v = r.parse_value();
    return positioned(r, [&] { return read(v); });
  }
  static std::string_view word(E e) {
    for (const auto& [w, value] : variants)
      if (value == e) return w;
    return {};
  }
  static void write(Writer& w, E e) { w.string(word(e)); }
};

}  // namespace json
}  // namespace dv
