// JsonText: one JSON value already written as compact text. It is the
// success side of a command's reply and the payload of an event, so that
// typed results keep their declared key order (a json::Value would sort
// the keys).
//
// Made from a json::Value (implicitly, so `return value;` works in a
// handler), from null (the default), or with JsonText::of(x) from any type
// the JSON codecs know (records, texts, numbers, optionals, vectors).
// Plain value type.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "core/result.h"
#include "model/json/record.h"
#include "model/json/value.h"
#include "model/json/writer.h"

namespace dv {

class JsonText {
 public:
  JsonText() : text_("null") {}
  JsonText(std::nullptr_t) : JsonText() {}  // NOLINT
  JsonText(const json::Value& v) : text_(json::to_string(v)) {}  // NOLINT

  template <class T>
  static JsonText of(const T& v) {
    return JsonText(json::to_text(v), Raw{});
  }

  const std::string& text() const { return text_; }
  friend bool operator==(const JsonText&, const JsonText&) = default;

 private:
  struct Raw {};
  JsonText(std::string text, Raw) : text_(std::move(text)) {}
  std::string text_;
};

// What a command answers: a value (null for "no value") or the error text.
using CommandResult = Result<JsonText>;

}  // namespace dv
