// Secret: a text that must never be printed, logged or written back out:
// passwords, connection strings, tokens and key material.
//
// It is read from JSON exactly like a string ("a string" in messages, null
// refused), but it has no JSON writer and no stream operator, so a record
// holding one cannot be serialised, printed or logged by accident; the code
// that needs the text asks for it with reveal(). The held bytes are zeroed
// when the holder is destroyed or overwritten. A plain value type.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "model/json/codec.h"

namespace dv {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string s) : s_(std::move(s)) {}
  Secret(const Secret& o) : s_(o.s_) {}
  Secret(Secret&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
  Secret& operator=(const Secret& o) {
    if (this != &o) {
      wipe();
      s_ = o.s_;
    }
    return *this;
  }
  Secret& operator=(Secret&& o) noexcept {
    if (this != &o) {
      wipe();
      s_ = std::move(o.s_);
      o.wipe();
    }
    return *this;
  }
  ~Secret() { wipe(); }

  const std::string& reveal() const { return s_; }
  bool empty() const { return s_.empty(); }

  friend bool operator==(const Secret& a, const Secret& b) { return a.s_ == b.s_; }

 private:
  void wipe() noexcept;
  std::string s_;
};

template <>
struct json::Codec<Secret> {
  static Secret read(TextReader& r) { return Secret(Codec<std::string>::read(r)); }
  static Secret read(const Value& v) { return Secret(Codec<std::string>::read(v)); }
  // Deliberately no write(): a record carrying a secret has no JSON form.
};

}  // namespace dv
