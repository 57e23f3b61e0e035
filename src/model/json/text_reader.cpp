/*
 * Reads JSON text by moving a single byte index i_ through the viewed text. Every parse, skip and
 * separator method reads from that index and advances it, so callers must call them in document
 * order. parse_value builds a whole Value by recursion, using next_element/next_key with
 * end_seq/end_map for container punctuation and enter/leave for the depth budget. ignore_value
 * skips a value using an explicit bracket stack instead. Errors are DeError values positioned by
 * recounting lines up to an index.
 */
#include "model/json/text_reader.h"

#include <charconv>
#include <cstring>

#include "core/utf8.h"

namespace dv::json {

namespace {

// Cause texts for running out of input; which one is raised depends on the construct being read
// when the text ended.
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view eof_string = "EOF while parsing a string";

bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Value of one hex digit in either case, or -1 for any other byte, so the caller can read all four
// digits before failing.
int hex_val(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using utf8::append_utf8;
using utf8::is_valid_utf8;

}  // namespace

// Text for error messages, handed by kind to describe_unsigned, describe_signed or describe_float.
std::string Number::describe() const {
  switch (kind) {
    case Kind::u64: return describe_unsigned(u);
    case Kind::i64: return describe_signed(i);
    case Kind::f64: return describe_float(f);
  }
  return {};
}

// Numbers from parse_number hold i64 only for negative values, so the long long constructor keeps
// them as i64, e.g. -5 stays i64 -5 while 5 stays u64 5.
Value Number::to_value() const {
  switch (kind) {
    case Kind::u64: return Value(static_cast<unsigned long long>(u));
    case Kind::i64: return Value(static_cast<long long>(i));
    case Kind::f64: return Value(f);
  }
  return {};
}

// Leaves i_ on the first non-whitespace byte; nullopt means the text is exhausted, which callers
// turn into their own EOF cause.
std::optional<unsigned char> TextReader::parse_whitespace() {
  while (i_ < s_.size()) {
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (!is_ws(c)) return c;
    ++i_;
  }
  return std::nullopt;
}

DeError TextReader::position_error(std::string_view cause, std::size_t index) const {
  std::size_t line = 1;
  std::size_t line_start = 0;
  const char* base = s_.data();
  for (std::size_t k = 0; k < index; ++k) {
    if (base[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return DeError{std::string(cause), line, index - line_start};
}

DeError TextReader::error(std::string_view cause) const { return position_error(cause, i_); }

// Clamped to the text size so an error at the end never points past it.
DeError TextReader::peek_error(std::string_view cause) const {
  return position_error(cause, std::min(s_.size(), i_ + 1));
}

// An error without a position gets the line and column of the current index; an already positioned
// error keeps its own.
void TextReader::fix(DeError& e) const {
  if (!e.positioned()) {
    DeError p = position_error("", i_);
    e.line = p.line;
    e.column = p.column;
  }
}

// depth_left_ starts at max_depth + 1, so the 128th nested container brings it to 1 and the 129th
// to 0; that step is undone before throwing because the caller's leave() runs only for containers
// that entered successfully.
void TextReader::enter() {
  if (--depth_left_ == 0) {
    ++depth_left_;
    throw peek_error("recursion limit exceeded");
  }
}

// With fewer than four bytes left it jumps to the end and reports EOF; otherwise all four are
// consumed before a bad digit is reported, so the error points past the escape.
std::uint16_t TextReader::decode_hex_escape() {
  if (s_.size() - i_ < 4) {
    i_ = s_.size();
    throw error(eof_string);
  }
  int v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    int h = hex_val(static_cast<unsigned char>(s_[i_ + k]));
    if (h < 0) ok = false;
    v = (v << 4) | (h < 0 ? 0 : h);
  }
  i_ += 4;
  if (!ok) throw error("invalid escape");
  return static_cast<std::uint16_t>(v);
}

// Scans string content after the opening quote, copying plain runs in bulk from run_start and
// decoding escapes into out; with out null it only validates and advances, as for skipped values
// and keys.
void TextReader::scan_str(std::string* out) {
  std::size_t run_start = i_;
  for (;;) {
    // Fast scan to the next byte that needs attention.
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++i_;
    }
    if (i_ >= s_.size()) throw error(eof_string);
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    // Flush the plain run before the byte that stopped the scan, whatever it turns out to be.
    if (out) out->append(s_.data() + run_start, i_ - run_start);
    if (c == '"') {
      ++i_;
      return;
    }
    // The index moves past the raw control byte so the error points after it.
    if (c < 0x20) {
      ++i_;
      throw error("control character (\\u0000-\\u001F) found while parsing a string");
    }
    // Backslash escape.
    ++i_;
    if (i_ >= s_.size()) throw error(eof_string);
    unsigned char e = static_cast<unsigned char>(s_[i_++]);
    switch (e) {
      case '"': if (out) out->push_back('"'); break;
      case '\\': if (out) out->push_back('\\'); break;
      case '/': if (out) out->push_back('/'); break;
      case 'b': if (out) out->push_back('\b'); break;
      case 'f': if (out) out->push_back('\f'); break;
      case 'n': if (out) out->push_back('\n'); break;
      case 'r': if (out) out->push_back('\r'); break;
      case 't': if (out) out->push_back('\t'); break;
      case 'u': {
        std::uint16_t n1 = decode_hex_escape();
        if (!out) break;  // skipped strings only check the hex digits
        std::uint32_t cp = n1;
        if (n1 >= 0xDC00 && n1 <= 0xDFFF) throw error("lone leading surrogate in hex escape");
        if (n1 >= 0xD800 && n1 <= 0xDBFF) {
          if (i_ >= s_.size()) throw error(eof_string);
          if (s_[i_] != '\\') throw error("unexpected end of hex escape");
          ++i_;
          if (i_ >= s_.size()) throw error(eof_string);
          if (s_[i_] != 'u') throw error("unexpected end of hex escape");
          ++i_;
          std::uint16_t n2 = decode_hex_escape();
          if (n2 < 0xDC00 || n2 > 0xDFFF) throw error("lone leading surrogate in hex escape");
          cp = ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
        }
        append_utf8(*out, cp);
        break;
      }
      default: throw error("invalid escape");
    }
    // The next plain run starts right after the escape just consumed.
    run_start = i_;
  }
}

// Escaped and raw bytes are validated together after decoding, so a malformed sequence is reported
// at the closing quote rather than at the bad byte.
std::string TextReader::parse_str() {
  std::string out;
  scan_str(&out);
  // Text must be UTF-8; the check runs once the closing quote is consumed.
  if (!is_valid_utf8(out)) throw error("invalid unicode code point");
  return out;
}

// Matches the rest of a literal after its first letter was eaten; a mismatch is reported just past
// the wrong byte, e.g. "nul x" fails after the space.
void TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= s_.size()) throw error(eof_value);
    char c = s_[i_++];
    if (c != expected) throw error("expected ident");
  }
}

// The caller has already checked the digits. When from_chars reports out of range, the decimal
// magnitude is estimated to tell overflow from underflow.
Number TextReader::parse_float_tail(bool positive, std::size_t start) {
  // The lexeme [start, i_) is syntactically valid here.
  const char* first = s_.data() + start;
  const char* last = s_.data() + i_;
  if (!positive) ++first;  // from_chars accepts '-' but we keep sign handling uniform
  double v = 0;
  auto r = std::from_chars(first, last, v);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow is an error; underflow reads as zero.
    std::string_view lex(first, static_cast<std::size_t>(last - first));
    std::size_t epos = lex.find_first_of("eE");
    std::string_view mant = lex.substr(0, epos);
    long long exp10 = 0;
    if (epos != std::string_view::npos) {
      std::string_view ex = lex.substr(epos + 1);
      bool neg = !ex.empty() && ex[0] == '-';
      if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
      for (char c : ex) {
        exp10 = exp10 * 10 + (c - '0');
        // Capping keeps the accumulation within long long; any exponent that large is far outside
        // the range of double either way.
        if (exp10 > 100000) break;
      }
      if (neg) exp10 = -exp10;
    }
    std::size_t dot = mant.find('.');
    std::string_view ip = mant.substr(0, dot);
    // mag is the power of ten of the leading digit: "123e400" gives 2 + 400 = 402, an overflow.
    long long mag = static_cast<long long>(ip.size()) - 1 + exp10;
    // With a zero integer part, leading fractional zeros lower the magnitude: "0.001e-400" gives
    // -401 - 2 = -403, read as zero.
    if (ip == "0") {
      mag = exp10 - 1;
      if (dot != std::string_view::npos) {
        for (char c : mant.substr(dot + 1)) {
          if (c != '0') break;
          --mag;
        }
      }
    }
    // A non-positive magnitude is an underflow; the zero keeps the sign through the negation
    // below.
    if (mag > 0) throw error("number out of range");
    v = 0.0;
  }
  Number n;
  n.kind = Number::Kind::f64;
  n.f = positive ? v : -v;
  return n;
}

// Called after the integer digits. A '.' or exponent sends the whole lexeme from start to
// parse_float_tail, and significand is then unused; otherwise the integer is classified by sign
// and size.
Number TextReader::parse_number(bool positive, std::uint64_t significand, std::size_t start) {
  unsigned char c = peek_or_null();
  if (c == '.') {
    ++i_;
    bool digit = false;
    while (is_digit(peek_or_null())) {
      ++i_;
      digit = true;
    }
    // A '.' needs at least one digit after it: "1." at the end reports EOF, "1.x" reports invalid
    // number.
    if (!digit) {
      if (peek()) throw peek_error("invalid number");
      throw peek_error(eof_value);
    }
    c = peek_or_null();
    if (c == 'e' || c == 'E') {
      ++i_;
      ignore_exponent();
    }
    return parse_float_tail(positive, start);
  }
  if (c == 'e' || c == 'E') {
    ++i_;
    ignore_exponent();
    return parse_float_tail(positive, start);
  }
  Number n;
  if (positive) {
    n.kind = Number::Kind::u64;
    n.u = significand;
  } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
    // -0 and integers below the i64 range read as floats.
    n.kind = Number::Kind::f64;
    n.f = -static_cast<double>(significand);
  } else {
    n.kind = Number::Kind::i64;
    // Unsigned negation reaches the minimum: significand 2^63 gives INT64_MIN, while 2^63 + 1
    // already went to f64 above.
    n.i = static_cast<std::int64_t>(0 - significand);
  }
  return n;
}

// One digit must follow an optional sign: "1e+" at the end is EOF, "1e+x" is invalid number.
void TextReader::ignore_exponent() {
  // The 'e' is consumed.
  unsigned char c = peek_or_null();
  if (c == '+' || c == '-') ++i_;
  if (i_ >= s_.size()) throw error(eof_value);
  c = static_cast<unsigned char>(s_[i_++]);
  if (!is_digit(c)) throw error("invalid number");
  while (is_digit(peek_or_null())) ++i_;
}

// start includes the '-' eaten for negatives so parse_float_tail sees the whole lexeme; a leading
// 0 may not be followed by another digit, e.g. "01".
Number TextReader::parse_integer(bool positive) {
  const std::size_t start = positive ? i_ : i_ - 1;
  if (i_ >= s_.size()) throw error(eof_value);
  unsigned char c = static_cast<unsigned char>(s_[i_++]);
  if (c == '0') {
    if (is_digit(peek_or_null())) throw peek_error("invalid number");
    return parse_number(positive, 0, start);
  }
  if (c < '1' || c > '9') throw error("invalid number");
  std::uint64_t sig = c - '0';
  for (;;) {
    unsigned char d = peek_or_null();
    if (!is_digit(d)) return parse_number(positive, sig, start);
    std::uint64_t digit = d - '0';
    // Checked before multiplying: with sig 1844674407370955161 the digit 5 still fits, since
    // UINT64_MAX ends in 5, but 6 does not.
    if (sig > (UINT64_MAX - digit) / 10) {
      // Too long for 64 bits: the whole number reads as a float.
      while (is_digit(peek_or_null())) ++i_;
      unsigned char t = peek_or_null();
      // The significand passed here is not used: a following fraction or exponent makes
      // parse_number convert the whole lexeme from start.
      if (t == '.' || t == 'e' || t == 'E') return parse_number(positive, 1, start);
      return parse_float_tail(positive, start);
    }
    ++i_;
    sig = sig * 10 + digit;
  }
}

// Validates and skips a number without converting it, with the same grammar as parse_integer; its
// faults all use the "invalid number" cause.
void TextReader::ignore_integer() {
  if (i_ >= s_.size()) {
    ++i_;
    i_ = s_.size();
    throw error("invalid number");
  }
  unsigned char c = static_cast<unsigned char>(s_[i_++]);
  if (c == '0') {
    if (is_digit(peek_or_null())) throw peek_error("invalid number");
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek_or_null())) ++i_;
  } else {
    throw error("invalid number");
  }
  c = peek_or_null();
  if (c == '.') {
    ++i_;
    bool digit = false;
    while (is_digit(peek_or_null())) {
      ++i_;
      digit = true;
    }
    if (!digit) throw peek_error("invalid number");
    c = peek_or_null();
  }
  if (c == 'e' || c == 'E') {
    ++i_;
    unsigned char s = peek_or_null();
    if (s == '+' || s == '-') ++i_;
    if (i_ >= s_.size() || !is_digit(static_cast<unsigned char>(s_[i_]))) {
      if (i_ < s_.size()) ++i_;
      throw error("invalid number");
    }
    while (is_digit(peek_or_null())) ++i_;
  }
}

// Each outer pass reads one value; an opening bracket is pushed on frames instead of recursing, so
// deep nesting costs one byte per level.
void TextReader::ignore_value() {
  // Iterative, with an explicit stack: skipped members have no depth limit.
  std::string frames;
  for (;;) {
    auto p = parse_whitespace();
    if (!p) throw peek_error(eof_value);
    bool opened = false;
    switch (*p) {
      case 'n': ++i_; parse_ident("ull"); break;
      case 't': ++i_; parse_ident("rue"); break;
      case 'f': ++i_; parse_ident("alse"); break;
      case '-': ++i_; ignore_integer(); break;
      case '"': ++i_; scan_str(nullptr); break;
      case '[':
      case '{':
        frames.push_back(static_cast<char>(*p));
        ++i_;
        opened = true;
        break;
      default:
        if (is_digit(*p)) {
          ignore_integer();
          break;
        }
        throw peek_error("expected value");
    }
    // Right after an opening bracket no comma is allowed, only the closing bracket or a first
    // element; after a value, a comma or the closing bracket must follow.
    bool accept_comma = !opened;
    if (frames.empty()) return;
    for (;;) {
      char frame = frames.back();
      auto q = parse_whitespace();
      if (!q) throw peek_error(frame == '[' ? eof_list : eof_object);
      if (*q == ',' && accept_comma) {
        ++i_;
        break;
      }
      if ((*q == ']' && frame == '[') || (*q == '}' && frame == '{')) {
        ++i_;
        frames.pop_back();
        if (frames.empty()) return;
        accept_comma = true;
        continue;
      }
      if (accept_comma)
        throw peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      // First element of a freshly opened container: i_ stays on it and the next outer pass reads
      // it.
      break;
    }
    // Inside an object each member value is preceded by a key and a colon, both skipped without
    // decoding.
    if (frames.back() == '{') {
      auto k = parse_whitespace();
      if (!k) throw peek_error(eof_object);
      if (*k != '"') throw peek_error("key must be a string");
      ++i_;
      scan_str(nullptr);
      auto colon = parse_whitespace();
      if (!colon) throw peek_error(eof_object);
      if (*colon != ':') throw peek_error("expected `:`");
      ++i_;
    }
  }
}

// A scalar is consumed so the error points after it; an array or object is only named, not
// consumed. Syntax errors met while reading the scalar propagate instead.
[[noreturn]] void TextReader::throw_invalid_type(std::string_view expected) {
  auto p = parse_whitespace();
  if (!p) throw peek_error(eof_value);
  std::string found;
  switch (*p) {
    case 'n': ++i_; parse_ident("ull"); found = "null"; break;
    case 't': ++i_; parse_ident("rue"); found = "boolean `true`"; break;
    case 'f': ++i_; parse_ident("alse"); found = "boolean `false`"; break;
    // Numbers are described in their parsed form, so "-5" reads as i64 and "1e3" as a float.
    case '-': ++i_; found = parse_integer(false).describe(); break;
    case '"': ++i_; found = describe_string(parse_str()); break;
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (is_digit(*p)) {
        found = parse_integer(true).describe();
        break;
      }
      throw peek_error("expected value");
  }
  DeError e = invalid_type(found, expected);
  fix(e);
  throw e;
}

// Returns false at ']' without consuming it, leaving that to end_seq; first is cleared on the
// first element so later ones need a comma, e.g. "[1 2" fails at the 2.
bool TextReader::next_element(bool& first) {
  auto p = parse_whitespace();
  if (!p) throw peek_error(eof_list);
  if (*p == ']') return false;
  if (*p == ',' && !first) {
    ++i_;
    p = parse_whitespace();
  } else if (first) {
    first = false;
  } else {
    throw peek_error("expected `,` or `]`");
  }
  if (!p) throw peek_error(eof_value);
  if (*p == ']') throw peek_error("trailing comma");
  return true;
}

// Returns the decoded key with i_ past its closing quote, or nullopt at a '}' left for end_map;
// the colon is read separately by parse_object_colon.
std::optional<std::string> TextReader::next_key(bool& first) {
  auto p = parse_whitespace();
  if (!p) throw peek_error(eof_object);
  if (*p == '}') return std::nullopt;
  if (*p == ',' && !first) {
    ++i_;
    p = parse_whitespace();
  } else if (first) {
    first = false;
  } else {
    throw peek_error("expected `,` or `}`");
  }
  if (!p) throw peek_error(eof_value);
  if (*p == '"') {
    ++i_;
    return parse_str();
  }
  if (*p == '}') throw peek_error("trailing comma");
  throw peek_error("key must be a string");
}

void TextReader::parse_object_colon() {
  auto p = parse_whitespace();
  if (!p) throw peek_error(eof_object);
  if (*p != ':') throw peek_error("expected `:`");
  ++i_;
}

// Consumes the ']' that next_element left in place; anything else is trailing characters, or
// trailing comma when a comma is followed by ']'.
void TextReader::end_seq() {
  auto p = parse_whitespace();
  if (!p) throw peek_error(eof_list);
  if (*p == ']') {
    ++i_;
    return;
  }
  if (*p == ',') {
    ++i_;
    auto q = parse_whitespace();
    if (q && *q == ']') throw peek_error("trailing comma");
  }
  throw peek_error("trailing characters");
}

// Consumes the '}' that next_key left in place.
void TextReader::end_map() {
  auto p = parse_whitespace();
  if (!p) throw peek_error(eof_object);
  if (*p == '}') {
    ++i_;
    return;
  }
  if (*p == ',') throw peek_error("trailing comma");
  throw peek_error("trailing characters");
}

// Any non-whitespace byte after i_ is reported as trailing characters.
void TextReader::end() {
  if (parse_whitespace()) throw peek_error("trailing characters");
}

Value TextReader::parse_value() {
  auto p = parse_whitespace();
  if (!p) throw peek_error(eof_value);
  try {
    switch (*p) {
      case 'n': ++i_; parse_ident("ull"); return Value();
      case 't': ++i_; parse_ident("rue"); return Value(true);
      case 'f': ++i_; parse_ident("alse"); return Value(false);
      case '-': ++i_; return parse_integer(false).to_value();
      case '"': ++i_; return Value(parse_str());
      case '[': {
        // enter runs while i_ is still on '[', so an over-deep error points one byte past the
        // bracket.
        enter();
        ++i_;
        Array arr;
        try {
          bool first = true;
          while (next_element(first)) arr.push_back(parse_value());
        } catch (DeError&) {
          // leave runs before the error escapes so the depth count stays balanced; end_seq is
          // tried only to move past a closing bracket, and its own error is dropped so the
          // original is rethrown.
          leave();
          try { end_seq(); } catch (DeError&) {}
          throw;
        }
        leave();
        end_seq();
        return Value(std::move(arr));
      }
      case '{': {
        enter();
        ++i_;
        Object obj;
        try {
          bool first = true;
          while (auto key = next_key(first)) {
            parse_object_colon();
            // A repeated key keeps its last value.
            obj.insert_or_assign(std::move(*key), parse_value());
          }
        } catch (DeError&) {
          leave();
          try { end_map(); } catch (DeError&) {}
          throw;
        }
        leave();
        end_map();
        return Value(std::move(obj));
      }
      default:
        if (is_digit(*p)) return parse_integer(true).to_value();
        throw peek_error("expected value");
    }
  } catch (DeError& e) {
    fix(e);
    throw;
  }
}

}  // namespace dv::json
