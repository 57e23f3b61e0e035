/*
 * Checks, classifies and measures UTF-8 byte strings without decoding them to code points.
 * is_ascii scans eight bytes per step, and validate_utf8 walks sequences by their lead byte and
 * stops at the first fault. count_chars and char_offset find character boundaries by skipping
 * continuation bytes (10xxxxxx), so their results only count Unicode characters for text that
 * validate_utf8 accepts.
 */
#include "protect/utf8.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace dv::protect {
namespace {

// The top two bits must be 10: 0xA9 passes, while the lead byte 0xC3 does not.
bool is_cont(std::uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

bool is_ascii(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t n = text.size(), i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    // The mask keeps the top bit of each of the eight bytes, so any byte of 0x80 or more makes the
    // word nonzero; memcpy reads the word without needing alignment.
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i)
    if (p[i] & 0x80) return false;
  return true;
}

Status validate_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto invalid = [](std::size_t at, int len) {
    return fail("invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " +
                std::to_string(at));
  };
  auto incomplete = [](std::size_t at) {
    return fail("incomplete utf-8 byte sequence from index " + std::to_string(at));
  };
  while (i < n) {
    std::uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    // Lead bytes 0xC0 and 0xC1 fall through to the last branch, so overlong two-byte forms are
    // rejected.
    if (b >= 0xC2 && b <= 0xDF) {
      if (i + 1 >= n) return incomplete(start);
      if (!is_cont(p[i + 1])) return invalid(start, 1);
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (i + 1 >= n) return incomplete(start);
      std::uint8_t c = p[i + 1];
      // After 0xE0 the second byte must be at least 0xA0, which rejects overlong three-byte forms;
      // after 0xED it must be at most 0x9F, which excludes the surrogates U+D800 to U+DFFF. So E0
      // 80 reports a 1-byte invalid sequence at its start.
      bool second_ok = (b == 0xE0)   ? (c >= 0xA0 && c <= 0xBF)
                       : (b == 0xED) ? (c >= 0x80 && c <= 0x9F)
                                     : is_cont(c);
      if (!second_ok) return invalid(start, 1);
      if (i + 2 >= n) return incomplete(start);
      if (!is_cont(p[i + 2])) return invalid(start, 2);
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (i + 1 >= n) return incomplete(start);
      std::uint8_t c = p[i + 1];
      // After 0xF0 the second byte must be at least 0x90, which rejects overlong forms; after 0xF4
      // it must be at most 0x8F, so nothing above U+10FFFF passes.
      bool second_ok = (b == 0xF0)   ? (c >= 0x90 && c <= 0xBF)
                       : (b == 0xF4) ? (c >= 0x80 && c <= 0x8F)
                                     : is_cont(c);
      if (!second_ok) return invalid(start, 1);
      if (i + 2 >= n) return incomplete(start);
      if (!is_cont(p[i + 2])) return invalid(start, 2);
      if (i + 3 >= n) return incomplete(start);
      if (!is_cont(p[i + 3])) return invalid(start, 3);
      i += 4;
    } else {
      return invalid(start, 1);
    }
  }
  return ok();
}

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += !is_cont(c);
  return count;
}

std::size_t char_offset(std::string_view text, std::size_t chars) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && chars > 0) {
    ++i;
    while (i < n && is_cont(static_cast<unsigned char>(text[i]))) ++i;
    --chars;
  }
  return i;
}

}  // namespace dv::protect
