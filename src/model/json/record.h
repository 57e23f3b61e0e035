// Records: named types with fields in a fixed declaration order, read from
// JSON text or from a parsed Value and written as JSON objects.
//
// Describe a record once (in namespace dv, next to the struct):
//
//   DV_JSON_RECORD(CognitoConfig,
//       json::field::required("userPoolId", &CognitoConfig::user_pool_id),
//       json::field::required("userPoolClientId", &CognitoConfig::user_pool_client_id))
//
// Presence: required (present and, unless the member is std::optional, not
// null); optional (member is std::optional: absent or null gives none, but
// the array form must hold the element); defaulted (absent gives the default;
// null is read as the member's type; the array form may stop before it).
// `.omit_if_none()` leaves an optional member's key out when it is none.
// A record is accepted as an object (unknown keys skipped with their values;
// a key given twice in text refused) or as an array in declaration order,
// and always written as an object in declaration order.
//
// Entry points return Result with the exact failure text: from_text adds
// " at line L column C"; from_value and extract_arg do not. All stateless
// and thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/result.h"
#include "model/json/codec.h"

namespace dv::json {

enum class Presence { required, optional, defaulted };

template <class R, class M>
struct FieldSpec {
  using record_type = R;
  using member_type = M;
  std::string_view key;
  M R::*member;
  Presence presence;
  M fallback{};
  bool omit_none = false;

  FieldSpec omit_if_none() const {
    FieldSpec f = *this;
    f.omit_none = true;
    return f;
  }
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

namespace field {

template <class R, class M>
FieldSpec<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Presence::required};
}
template <class R, class M>
FieldSpec<R, M> optional(std::string_view key, M R::*member) {
  static_assert(is_optional<M>::value, "optional fields are std::optional members");
  return {key, member, Presence::optional};
}
template <class R, class M>
FieldSpec<R, M> defaulted(std::string_view key, M R::*member, M fallback = M{}) {
  return {key, member, Presence::defaulted, std::move(fallback)};
}

}  // namespace field

namespace detail {

template <class Tuple, class F, std::size_t... I>
void for_each_indexed(const Tuple& t, F&& f, std::index_sequence<I...>) {
  (f(std::get<I>(t), std::integral_constant<std::size_t, I>{}), ...);
}
template <class Tuple, class F>
void for_each_field(const Tuple& t, F&& f) {
  for_each_indexed(t, std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

std::string expected_struct(std::string_view name);
std::string expected_struct_len(std::string_view name, std::size_t n);

}  // namespace detail

template <Record R>
struct Codec<R> {
  using Traits = RecordTraits<R>;
  using Fields = std::decay_t<decltype(Traits::fields())>;
  static constexpr std::size_t count = std::tuple_size_v<Fields>;

  static int match(std::string_view key) {
    int found = -1;
    detail::for_each_field(Traits::fields(), [&](const auto& f, auto i) {
      if (found < 0 && f.key == key) found = static_cast<int>(i.value);
    });
    return found;
  }

  // Settles the fields not seen in an object: defaults, then the first
  // missing required field in declaration order.
  static void settle(R& out, const bool* seen) {
    detail::for_each_field(Traits::fields(), [&](const auto& f, auto i) {
      if (seen[i.value]) return;
      switch (f.presence) {
        case Presence::optional: break;
        case Presence::defaulted: out.*(f.member) = f.fallback; break;
        case Presence::required:
          if constexpr (is_optional<typename std::decay_t<decltype(f)>::member_type>::value) break;
          throw missing_field(f.key);
      }
    });
  }

  static void read_seq(TextReader& r, R& out) {
    bool first = true;
    bool ended = false;
    detail::for_each_field(Traits::fields(), [&](const auto& f, auto i) {
      using M = typename std::decay_t<decltype(f)>::member_type;
      if (!ended && !r.next_element(first)) ended = true;
      if (!ended) {
        out.*(f.member) = Codec<M>::read(r);
      } else if (f.presence == Presence::defaulted) {
        out.*(f.member) = f.fallback;
      } else {
        throw invalid_length(i.value, detail::expected_struct_len(Traits::name, count));
      }
    });
  }

  static void read_map(TextReader& r, R& out) {
    bool seen[count > 0 ? count : 1] = {};
    bool first = true;
    while (auto key = r.next_key(first)) {
      int idx = match(*key);
      if (idx < 0) {
        r.parse_object_colon();
        r.ignore_value();
        continue;
      }
      if (seen[idx]) throw duplicate_field(*key);
      seen[idx] = true;
      r.parse_object_colon();
      detail::for_each_field(Traits::fields(), [&](const auto& f, auto i) {
        using M = typename std::decay_t<decltype(f)>::member_type;
        if (static_cast<int>(i.value) == idx) out.*(f.member) = Codec<M>::read(r);
      });
    }
    settle(out, seen);
  }

  static R read(TextReader& r) {
    auto p = r.parse_whitespace();
    if (!p) throw r.peek_error("EOF while parsing a value");
    if (*p != '[' && *p != '{') r.throw_invalid_type(detail::expected_struct(Traits::name));
    const bool seq = *p == '[';
    r.enter();
    r.eat();
    R out{};
    try {
      if (seq) read_seq(r, out);
      else read_map(r, out);
    } catch (DeError& e) {
      r.leave();
      // The container's end is still read, so a positionless error points
      // past it, as the reader would report it.
      try {
        if (seq) r.end_seq();
        else r.end_map();
      } catch (DeError&) {
      }
      r.fix(e);
      throw;
    }
    r.leave();
    if (seq) r.end_seq();
    else r.end_map();
    return out;
  }

  static R read(const Value& v) {
    R out{};
    if (v.is_array()) {
      const auto& arr = v.as_array();
      detail::for_each_field(Traits::fields(), [&](const auto& f, auto i) {
        using M = typename std::decay_t<decltype(f)>::member_type;
        if (i.value < arr.size()) out.*(f.member) = Codec<M>::read(arr[i.value]);
        else if (f.presence == Presence::defaulted) out.*(f.member) = f.fallback;
        else throw invalid_length(i.value, detail::expected_struct_len(Traits::name, count));
      });
      if (arr.size() > count) throw invalid_length(arr.size(), "fewer elements in array");
      return out;
    }
    if (!v.is_object()) throw invalid_type(describe(v), detail::expected_struct(Traits::name));
    bool seen[count > 0 ? count : 1] = {};
    for (const auto& entry : v.as_object()) {
      const Value& member = entry.second;
      int idx = match(entry.first);
      if (idx < 0) continue;
      seen[idx] = true;
      detail::for_each_field(Traits::fields(), [&](const auto& f, auto i) {
        using M = typename std::decay_t<decltype(f)>::member_type;
        if (static_cast<int>(i.value) == idx) out.*(f.member) = Codec<M>::read(member);
      });
    }
    settle(out, seen);
    return out;
  }

  static void write(Writer& w, const R& rec) {
    w.begin_object();
    detail::for_each_field(Traits::fields(), [&](const auto& f, auto) {
      using M = typename std::decay_t<decltype(f)>::member_type;
      if constexpr (is_optional<M>::value) {
        if (f.omit_none && !(rec.*(f.member))) return;
      }
      w.key(f.key);
      Codec<M>::write(w, rec.*(f.member));
    });
    w.end_object();
  }
};

// ---- Entry points ----------------------------------------------------------

// Reads one whole document; only whitespace may follow it.
template <class T>
Result<T> from_text(std::string_view text) {
  TextReader r(text);
  try {
    T value = Codec<T>::read(r);
    r.end();
    return value;
  } catch (DeError& e) {
    r.fix(e);
    return fail(e.text());
  }
}

template <class T>
Result<T> from_value(const Value& v) {
  try {
    return Codec<T>::read(v);
  } catch (DeError& e) {
    return fail(e.message);
  }
}

// Parses any JSON document into a Value.
Result<Value> parse(std::string_view text);

template <class T>
std::string to_text(const T& v) {
  std::string out;
  Writer w(out);
  Codec<T>::write(w, v);
  return out;
}

template <class T>
std::string to_text_pretty(const T& v) {
  std::string out;
  Writer w(out, true);
  Codec<T>::write(w, v);
  return out;
}

// The record as a JSON value (members then in ascending key order).
template <class T>
Value to_value(const T& v) {
  return *parse(to_text(v));
}

// ---- Command arguments -----------------------------------------------------

// The cause part of an argument failure; see extract_arg.
std::string missing_arg_cause(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view cause);

// Takes the named argument `key` of `command` from the argument object and
// reads it as T. Failure: "invalid args `{key}` for command `{command}`: {cause}".
// For T = std::optional<U>, an absent or null argument is none.
template <class T>
Result<T> extract_arg(const Value& args, std::string_view command, std::string_view key) {
  const Value* member = args.find(key);
  if (member == nullptr) {
    if constexpr (is_optional<T>::value) {
      return T{};
    } else {
      return fail(invalid_args_text(command, key, missing_arg_cause(command, key)));
    }
  }
  try {
    return Codec<T>::read(*member);
  } catch (DeError& e) {
    return fail(invalid_args_text(command, key, e.message));
  }
}

}  // namespace dv::json

// Describes record `Type` (declared in namespace dv) for the JSON codecs; the
// record's name in messages is the type's name. Use inside namespace dv.
#define DV_JSON_RECORD(Type, ...)                              \
  template <>                                                  \
  struct json::RecordTraits<Type> {                            \
    static constexpr std::string_view name = #Type;            \
    static const auto& fields() {                              \
      static const auto f = std::make_tuple(__VA_ARGS__);      \
      return f;                                                \
    }                                                          \
  };

// Describes enumeration `Type` by its words: DV_JSON_ENUM(E, {"a", E::a}, ...)
#define DV_JSON_ENUM(Type, ...)                                                  \
  template <>                                                                    \
  struct json::EnumTraits<Type> {                                                \
    static constexpr std::pair<std::string_view, Type> list[] = {__VA_ARGS__};   \
    static constexpr auto variants = std::to_array(list);                        \
  };
