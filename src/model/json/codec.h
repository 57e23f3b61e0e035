// Codec<T>: how one C++ type is read from JSON text, read from a parsed
// Value and written, following the record rules everywhere (presence,
// defaults, the array form, exact failure texts, positions).
//
// Provided here: text, booleans, the fixed-width integers (u8 … u64, i32,
// i64 and Usize, whose messages name it "usize"), f64, std::optional,
// std::vector, json::Value, enumerations described by EnumTraits<E>, and
// records described by RecordTraits<R> (see record.h). Other shapes (tagged
// variants) specialise Codec<T> with the same three static functions:
//   static T read(TextReader&);   static T read(const Value&);
//   static void write(Writer&, const T&);
// Readers raise DeError; the entry points in record.h turn it into text.
#pragma once

#include <array>
#include <compare>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/json/error.h"
#include "model/json/text_reader.h"
#include "model/json/value.h"
#include "model/json/writer.h"

namespace dv {

// An unsigned 64-bit count; its messages call it "usize".
struct Usize {
  // The wrapped count. The implicit conversions both ways let it stand in wherever a std::uint64_t
  // is taken or given, while IntName and Codec still treat it as a type of its own.
  std::uint64_t value = 0;
  constexpr Usize() = default;
  constexpr Usize(std::uint64_t v) : value(v) {}  // NOLINT
  constexpr operator std::uint64_t() const { return value; }  // NOLINT
  constexpr Usize& operator+=(std::uint64_t v) {
    value += v;
    return *this;
  }
  constexpr Usize& operator++() {
    ++value;
    return *this;
  }
  friend constexpr auto operator<=>(Usize, Usize) = default;
};

}  // namespace dv

namespace dv::json {

// Only declared here; a type with no specialisation cannot be read or written.
template <class T, class Enable = void>
struct Codec;

template <class T>
struct RecordTraits;  // name, fields(): see record.h
template <class T>
struct EnumTraits;  // variants: array of {word, value}

// A type is a record when RecordTraits<T> has a name and an enumeration when EnumTraits<T> has
// variants; these concepts select the two constrained Codec specialisations.
template <class T>
concept Record = requires { RecordTraits<T>::name; };
template <class T>
concept Enumeration = requires { EnumTraits<T>::variants; };

// Wraps a read so that errors without a position get the reader's position.
template <class F>
auto positioned(TextReader& r, F&& f) -> decltype(f()) {
  // Used around from_number and lookup, which build errors without access to the reader. The error
  // thus takes the reader's position just past the token that was read.
  try {
    return f();
  } catch (DeError& e) {
    r.fix(e);
    throw;
  }
}

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  static std::string read(TextReader& r) {
    // Whitespace is skipped first. An empty remainder is an EOF error, and any opening other than
    // a quote is an invalid type. The quote is consumed before parse_str reads the rest.
    auto p = r.parse_whitespace();
    if (!p) throw r.peek_error("EOF while parsing a value");
    if (*p != '"') r.throw_invalid_type(expected);
    r.eat();
    return r.parse_str();
  }
  static std::string read(const Value& v) {
    if (!v.is_string()) throw invalid_type(describe(v), expected);
    return v.as_string();
  }
  static void write(Writer& w, const std::string& s) { w.string(s); }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  static bool read(TextReader& r) {
    auto p = r.parse_whitespace();
    if (!p) throw r.peek_error("EOF while parsing a value");
    // Only the first letter chooses true or false; parse_ident then has to match the remaining
    // letters, so "tru" fails there and not as an invalid type.
    if (*p == 't') {
      r.eat();
      r.parse_ident("rue");
      return true;
    }
    if (*p == 'f') {
      r.eat();
      r.parse_ident("alse");
      return false;
    }
    // The function has no return after this call, so it relies on throw_invalid_type never
    // returning.
    r.throw_invalid_type(expected);
  }
  static bool read(const Value& v) {
    if (!v.is_bool()) throw invalid_type(describe(v), expected);
    return v.as_bool();
  }
  static void write(Writer& w, bool b) { w.boolean(b); }
};

template <class T>
struct IntName;
// These words fill the expected part of integer messages. Reading 300 as u8 exceeds 255 and fails
// as an invalid value expecting u8.
template <> struct IntName<std::uint8_t> { static constexpr std::string_view v = "u8"; };
template <> struct IntName<std::uint16_t> { static constexpr std::string_view v = "u16"; };
template <> struct IntName<std::uint32_t> { static constexpr std::string_view v = "u32"; };
template <> struct IntName<std::uint64_t> { static constexpr std::string_view v = "u64"; };
template <> struct IntName<std::int32_t> { static constexpr std::string_view v = "i32"; };
template <> struct IntName<std::int64_t> { static constexpr std::string_view v = "i64"; };
template <> struct IntName<Usize> { static constexpr std::string_view v = "usize"; };

template <class T>
concept Integer = requires { IntName<T>::v; };

template <Integer T>
struct Codec<T> {
  using Raw = std::conditional_t<std::is_same_v<T, Usize>, std::uint64_t, T>;
  static constexpr std::string_view expected = IntName<T>::v;

  static T from_number(const Number& n) {
    // A float kind is always an invalid type, even 3.0. A u64 kind is compared only with Raw's
    // maximum. An i64 kind is always an invalid value for an unsigned Raw, and for a signed Raw it
    // is compared only with the minimum, so -3000000000 fails as i32.
    if (n.kind == Number::Kind::f64) throw invalid_type(n.describe(), expected);
    if (n.kind == Number::Kind::u64) {
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<Raw>::max()))
        throw invalid_value(n.describe(), expected);
      return T(static_cast<Raw>(n.u));
    }
    if constexpr (std::is_unsigned_v<Raw>) {
      throw invalid_value(n.describe(), expected);
    } else {
      if (n.i < static_cast<std::int64_t>(std::numeric_limits<Raw>::min()))
        throw invalid_value(n.describe(), expected);
      return T(static_cast<Raw>(n.i));
    }
  }
  static T read(TextReader& r) {
    auto p = r.parse_whitespace();
    if (!p) throw r.peek_error("EOF while parsing a value");
    // The minus is consumed here, and the flag passed to parse_integer tells it the sign. Any
    // other start, a quote included, is an invalid type, so the text "5" is refused.
    if (*p == '-') {
      r.eat();
      return positioned(r, [&] { return from_number(r.parse_integer(false)); });
    }
    if (*p >= '0' && *p <= '9')
      return positioned(r, [&] { return from_number(r.parse_integer(true)); });
    r.throw_invalid_type(expected);
  }
  static T read(const Value& v) {
    // Copies the Value's numeric kind into a Number so that both read paths share from_number and
    // its messages.
    Number n;
    switch (v.kind()) {
      case Value::Kind::u64: n.kind = Number::Kind::u64; n.u = v.as_u64(); break;
      case Value::Kind::i64: n.kind = Number::Kind::i64; n.i = v.as_i64(); break;
      case Value::Kind::f64: n.kind = Number::Kind::f64; n.f = v.as_f64(); break;
      default: throw invalid_type(describe(v), expected);
    }
    return from_number(n);
  }
  static void write(Writer& w, T v) {
    // Unsigned types are written through u64 and signed types through i64; both widen without any
    // change of value.
    if constexpr (std::is_unsigned_v<Raw>) w.u64(static_cast<std::uint64_t>(v));
    else w.i64(static_cast<std::int64_t>(v));
  }
};

template <>
struct Codec<double> {
  static constexpr std::string_view expected = "f64";
  // Integers convert to double, which rounds integers beyond 2^53. The final return is reached
  // only by a kind outside the enumeration.
  static double from_number(const Number& n) {
    switch (n.kind) {
      case Number::Kind::u64: return static_cast<double>(n.u);
      case Number::Kind::i64: return static_cast<double>(n.i);
      case Number::Kind::f64: return n.f;
    }
    return 0;
  }
  // Uses the same grammar as the integer reader, so integer literals are accepted and widened.
  static double read(TextReader& r) {
    auto p = r.parse_whitespace();
    if (!p) throw r.peek_error("EOF while parsing a value");
    if (*p == '-') {
      r.eat();
      return positioned(r, [&] { return from_number(r.parse_integer(false)); });
    }
    if (*p >= '0' && *p <= '9')
      return positioned(r, [&] { return from_number(r.parse_integer(true)); });
    r.throw_invalid_type(expected);
  }
  static double read(const Value& v) {
    if (!v.is_number()) throw invalid_type(describe(v), expected);
    return v.to_f64();
  }
  static void write(Writer& w, double d) { w.f64(d); }
};

template <>
struct Codec<Value> {
  // Text reading takes one whole value of any kind; a parsed Value is passed through unchanged.
  static Value read(TextReader& r) { return r.parse_value(); }
  static Value read(const Value& v) { return v; }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::optional<T> read(TextReader& r) {
    // Only a literal null gives none. At EOF or any other token the inner codec reads, so its own
    // errors apply. Writing none emits null; the key stays unless a record field uses
    // omit_if_none.
    auto p = r.parse_whitespace();
    if (p && *p == 'n') {
      r.eat();
      r.parse_ident("ull");
      return std::nullopt;
    }
    return Codec<T>::read(r);
  }
  static std::optional<T> read(const Value& v) {
    if (v.is_null()) return std::nullopt;
    return Codec<T>::read(v);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";
  static std::vector<T> read(TextReader& r) {
    auto p = r.parse_whitespace();
    if (!p) throw r.peek_error("EOF while parsing a value");
    if (*p != '[') r.throw_invalid_type(expected);
    // enter and leave bracket the sequence in the reader, and leave runs on both the success and
    // the failure path.
    r.enter();
    r.eat();
    std::vector<T> out;
    try {
      // first is passed so next_element can tell the first element from later ones.
      bool first = true;
      while (r.next_element(first)) out.push_back(Codec<T>::read(r));
    } catch (DeError& e) {
      // On failure the closing bracket is still attempted and its own error discarded. fix then
      // gives a positionless error the reader's position after that attempt.
      r.leave();
      try {
        r.end_seq();
      } catch (DeError&) {
      }
      r.fix(e);
      throw;
    }
    r.leave();
    r.end_seq();
    return out;
  }
  static std::vector<T> read(const Value& v) {
    if (!v.is_array()) throw invalid_type(describe(v), expected);
    std::vector<T> out;
    // One allocation for the known element count; elements are read in array order, and the first
    // failure ends the read.
    out.reserve(v.as_array().size());
    for (const auto& e : v.as_array()) out.push_back(Codec<T>::read(e));
    return out;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_variants(const std::string_view* names, std::size_t count);
// Forms "unknown variant `x`, expected " followed by expected_variants; defined in record.cpp.
DeError unknown_variant(std::string_view s, const std::string_view* names, std::size_t count);

template <Enumeration E>
struct Codec<E> {
  static constexpr auto& variants = EnumTraits<E>::variants;

  static E lookup(std::string_view s) {
    // Linear search in declaration order, so a word listed twice maps to its first value. On a
    // miss the words are copied into an array only to build the message.
    for (const auto& [word, value] : variants)
      if (word == s) return value;
    std::array<std::string_view, std::tuple_size_v<std::decay_t<decltype(variants)>>> names{};
    for (std::size_t k = 0; k < names.size(); ++k) names[k] = variants[k].first;
    throw unknown_variant(s, names.data(), names.size());
  }
  static E read(TextReader& r) {
    auto p = r.parse_whitespace();
    if (!p) throw r.peek_error("EOF while parsing a value");
    if (*p == '"') {
      r.eat();
      // A plain string names the variant, and an unknown word is reported at the position after
      // the string.
      return positioned(r, [&] { return lookup(r.parse_str()); });
    }
    if (*p == '{') {
      // {"variant": null} names a unit variant too.
      r.enter();
      r.eat();
      E value;
      try {
        // The variant word must be the first key, and its value must be null. Otherwise this fails
        // as an invalid type expecting "variant identifier" or "unit".
        auto q = r.parse_whitespace();
        if (!q || *q != '"') r.throw_invalid_type("variant identifier");
        r.eat();
        value = positioned(r, [&] { return lookup(r.parse_str()); });
        r.parse_object_colon();
        auto n = r.parse_whitespace();
        if (!n || *n != 'n') r.throw_invalid_type("unit");
        r.eat();
        r.parse_ident("ull");
      } catch (DeError&) {
        r.leave();
        throw;
      }
      r.leave();
      // After the null only the closing brace may follow, so a second key fails with "expected
      // value".
      auto c = r.parse_whitespace();
      if (!c) throw r.error("EOF while parsing an object");
      if (*c != '}') throw r.error("expected value");
      r.eat();
      return value;
    }
    // Any other token, numbers and null included, fails at the peeked position.
    throw r.peek_error("expected value");
  }
  static E read(const Value& v) {
    if (v.is_string()) return lookup(v.as_string());
    if (v.is_object()) {
      const auto& obj = v.as_object();
      // Example: {"a":null,"b":null} gives "invalid value: map, expected map with a single key". A
      // one-key map with a non-null value is an invalid type expecting "unit".
      if (obj.size() != 1) throw invalid_value("map", "map with a single key");
      E value = lookup(obj.begin()->first);
      if (!obj.begin()->second.is_null())
        throw invalid_type(describe(obj.begin()->second), "unit");
      return value;
    }
    throw invalid_type(describe(v), "string or map");
  }
  static std::string_view word(E e) {
    // Reverse lookup by value. A value missing from the table yields an empty word, which write
    // emits as an empty string.
    for (const auto& [w, value] : variants)
      if (value == e) return w;
    return {};
  }
  static void write(Writer& w, E e) { w.string(word(e)); }
};

}  // namespace dv::json
