// UTF-8 well-formedness for CSV fields and counted lines, whole or fed in
// pieces (a line may straddle two read buffers). Internal to the CSV module.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace dv::csv {

class Utf8Check {
 public:
  // Feeds the next bytes; once a fault is seen the rest is ignored.
  void feed(std::string_view bytes) {
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
      if (!ok_) return;
      if (need_ == 0) p = skip_ascii(p, end);
      if (p == end) return;
      step(static_cast<unsigned char>(*p++));
    }
  }
  // True when everything fed so far is complete, well-formed UTF-8.
  bool valid() const { return ok_ && need_ == 0; }
  void reset() {
    ok_ = true;
    need_ = 0;
    lo_ = 0x80;
    hi_ = 0xBF;
  }

  // The first byte at or after p that is not ASCII, eight bytes at a time.
  static const char* skip_ascii(const char* p, const char* end) {
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & high_bits) != 0) break;
      p += 8;
    }
    while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
    return p;
  }

 private:
  void step(unsigned char b) {
    if (need_ > 0) {
      if (b < lo_ || b > hi_) {
        ok_ = false;
        return;
      }
      --need_;
      lo_ = 0x80;
      hi_ = 0xBF;
      return;
    }
    if (b < 0x80) return;
    // Second-byte bounds rule out overlong forms, surrogates and code
    // points above U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
      need_ = 1;
    } else if (b == 0xE0) {
      need_ = 2;
      lo_ = 0xA0;
    } else if (b == 0xED) {
      need_ = 2;
      hi_ = 0x9F;
    } else if (b >= 0xE1 && b <= 0xEF) {
      need_ = 2;
    } else if (b == 0xF0) {
      need_ = 3;
      lo_ = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      need_ = 3;
    } else if (b == 0xF4) {
      need_ = 3;
      hi_ = 0x8F;
    } else {
      ok_ = false;
    }
  }

  bool ok_ = true;
  std::uint8_t need_ = 0;
  std::uint8_t lo_ = 0x80;
  std::uint8_t hi_ = 0xBF;
};

inline bool is_utf8(std::string_view bytes) {
  // ASCII runs are the common case in exported data.
  const char* end = bytes.data() + bytes.size();
  std::size_t i = static_cast<std::size_t>(Utf8Check::skip_ascii(bytes.data(), end) - bytes.data());
  if (i == bytes.size()) return true;
  Utf8Check check;
  check.feed(bytes.substr(i));
  return check.valid();
}

}  // namespace dv::csv
