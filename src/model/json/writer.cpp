/*
 * Writes JSON text into a string the caller owns. Free functions format doubles and quote strings,
 * and Writer emits tokens while a stack of frames tracks whether each open container still needs
 * its first separator. Callers open and close containers in matched pairs and, inside an object,
 * call key() before each value; value() walks a Value tree in that order. Pretty mode adds a line
 * break plus two spaces per open container before each element and closing bracket.
 */
#include "model/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace dv::json {

namespace {

void append_uint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

// Non-finite values become null, and zeros keep their sign and a ".0" so they read back as floats.
void append_f64(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (d == 0.0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits from the standard library, then laid out:
  // plain notation while the integer part has at most 16 digits and the
  // magnitude is at least 1e-5, exponent notation otherwise. Everything
  // stays in fixed buffers: this runs for every decimal cell of an export.
  char sci[40];
  const char* sci_end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
  const char* p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[24];
  int length = 0;
  for (; p < sci_end && *p != 'e'; ++p) {
    if (*p != '.') digits[length++] = *p;
  }
  int exp10 = 0;
  ++p;  // past the 'e'
  if (p < sci_end && *p == '+') ++p;
  std::from_chars(p, sci_end, exp10);
  while (length > 1 && digits[length - 1] == '0') --length;
  // kk counts integer digits: 1234.5 has digits 12345, kk 4, k -1, giving "1234.5"; 100 has digits
  // 1, kk 3, k 2, giving "100.0".
  const int kk = exp10 + 1;  // 10^(kk-1) <= |d| < 10^kk
  const int k = kk - length;

  char text[48];
  char* t = text;
  if (negative) *t++ = '-';
  auto put_digits = [&](int from, int to) {
    std::memcpy(t, digits + from, static_cast<std::size_t>(to - from));
    t += to - from;
  };
  if (k >= 0 && kk <= 16) {
    put_digits(0, length);
    std::memset(t, '0', static_cast<std::size_t>(k));
    t += k;
    *t++ = '.';
    *t++ = '0';
  } else if (kk > 0 && kk <= 16) {
    put_digits(0, kk);
    *t++ = '.';
    put_digits(kk, length);
  } else if (kk > -5 && kk <= 0) {
    *t++ = '0';
    *t++ = '.';
    // Small magnitudes get -kk zeros after the point: 0.00012 has kk -3 and prints "0.00012".
    std::memset(t, '0', static_cast<std::size_t>(-kk));
    t += -kk;
    put_digits(0, length);
  } else {
    *t++ = digits[0];
    if (length > 1) {
      *t++ = '.';
      put_digits(1, length);
    }
    *t++ = 'e';
    // Exponent form with no '+': 1e20 has kk 21 and prints "1e20"; 1.5e-7 prints "1.5e-7".
    t = std::to_chars(t, text + sizeof text, kk - 1).ptr;
  }
  out.append(text, static_cast<std::size_t>(t - text));
}

std::string format_f64(double d) {
  std::string s;
  append_f64(s, d);
  return s;
}

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, start, i - start);
    start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(s, start, s.size() - start);
  out.push_back('"');
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

// after_key_ means key() already wrote the separator, so the value follows directly; at top level
// nothing precedes a value, and elsewhere a comma separates elements after the first.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Frame& f = stack_.back();
  if (!f.first) out_.push_back(',');
  f.first = false;
  if (pretty_) newline_indent();
}

void Writer::null() {
  before_value();
  out_ += "null";
}
void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}
void Writer::u64(std::uint64_t v) {
  before_value();
  append_uint(out_, v);
}
void Writer::i64(std::int64_t v) {
  before_value();
  if (v < 0) {
    out_.push_back('-');
    // Negated in unsigned arithmetic so INT64_MIN prints as -9223372036854775808 without signed
    // overflow.
    append_uint(out_, static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(v));
  } else {
    append_uint(out_, static_cast<std::uint64_t>(v));
  }
}
void Writer::f64(double d) {
  before_value();
  append_f64(out_, d);
}
void Writer::string(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true, true});
}
// Writes its own separator and indentation, then sets after_key_ so the value that must follow
// skips them.
void Writer::key(std::string_view k) {
  Frame& f = stack_.back();
  if (!f.first) out_.push_back(',');
  f.first = false;
  if (pretty_) newline_indent();
  append_quoted(out_, k);
  out_.push_back(':');
  if (pretty_) out_.push_back(' ');
  after_key_ = true;
}
void Writer::end_object() {
  // An empty container closes on the same line, giving "[]" or "{}" even in pretty mode.
  bool empty = stack_.back().first;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_.push_back('}');
}
void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({true, false});
}
void Writer::end_array() {
  bool empty = stack_.back().first;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_.push_back(']');
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      null();
      break;
    case Value::Kind::boolean:
      boolean(v.as_bool());
      break;
    case Value::Kind::u64:
      u64(v.as_u64());
      break;
    case Value::Kind::i64:
      i64(v.as_i64());
      break;
    case Value::Kind::f64:
      f64(v.as_f64());
      break;
    case Value::Kind::string:
      string(v.as_string());
      break;
    case Value::Kind::array:
      begin_array();
      for (const auto& e : v.as_array()) value(e);
      end_array();
      break;
    case Value::Kind::object:
      begin_object();
      // Keys come out in the map's byte order.
      for (const auto& [k, e] : v.as_object()) {
        key(k);
        value(e);
      }
      end_object();
      break;
  }
}

std::string to_string(const Value& v) {
  std::string out;
  Writer(out).value(v);
  return out;
}

std::string to_string_pretty(const Value& v) {
  std::string out;
  Writer(out, true).value(v);
  return out;
}

}  // namespace dv::json
