/*
 * Encoding packs each three input bytes into 24 bits and writes four symbols, padding a short last
 * group with "=". Decoding makes two passes over the text: first the whole quads, where no padding
 * is allowed, then the final quad, which may be short or padded and whose unused low bits are
 * checked. base64_decode wraps base64_decode_into and turns its status into a result.
 */
#include "protect/base64.h"

#include <array>
#include <string>

namespace dv::protect {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t invalid = 0xFF;
constexpr std::uint8_t pad = '=';

// Built at compile time; every byte outside the 64-symbol alphabet maps to invalid, "=" included,
// so padding inside the body is caught as an ordinary bad symbol.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = invalid;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}
constexpr auto decode_table = make_decode_table();

Error invalid_symbol(std::size_t index, std::uint8_t byte) {
  // The byte is printed as its decimal value, so a newline shows as "Invalid symbol 10".
  return fail("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(index) + ".");
}

}  // namespace

void base64_encode_append(std::span<const std::uint8_t> in, std::string& out) {
  std::size_t start = out.size();
  // Four symbols per started group of three bytes: 5 input bytes take (5 + 2) / 3 * 4 = 8
  // characters.
  out.resize(start + (in.size() + 2) / 3 * 4);
  char* p = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t n = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    *p++ = alphabet[(n >> 18) & 63];
    *p++ = alphabet[(n >> 12) & 63];
    *p++ = alphabet[(n >> 6) & 63];
    *p++ = alphabet[n & 63];
  }
  std::size_t rest = in.size() - i;
  if (rest == 1) {
    std::uint32_t n = std::uint32_t{in[i]} << 16;
    *p++ = alphabet[(n >> 18) & 63];
    *p++ = alphabet[(n >> 12) & 63];
    *p++ = '=';
    *p++ = '=';
  } else if (rest == 2) {
    std::uint32_t n = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    *p++ = alphabet[(n >> 18) & 63];
    *p++ = alphabet[(n >> 12) & 63];
    *p++ = alphabet[(n >> 6) & 63];
    *p++ = '=';
  }
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64_encode_append(bytes, out);
  return out;
}

// The order of the checks decides which fault is reported for an input with
// several; it follows one rule: every quad but the last is checked symbol by
// symbol first, then the last (possibly padded) quad.
Status base64_decode_into(std::string_view text, std::vector<std::uint8_t>& out) {
  out.clear();
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t len = text.size();
  const std::size_t rem = len % 4;

  // A lone trailing stray byte (a newline, say) is named as such rather than
  // as a length fault.
  if (rem == 1) {
    // A length one past a multiple of four can never be valid; checking the final byte here names
    // a non-alphabet byte ahead of the length error raised later.
    std::uint8_t last = in[len - 1];
    if (last != pad && decode_table[last] == invalid) return invalid_symbol(len - 1, last);
  }
  std::size_t body = len - rem;
  // The last whole quad is held back for the tail pass: for length 8, bytes 0-3 are decoded here
  // and 4-7 below; for length 6 the body is 4 and the tail has two symbols.
  if (rem == 0 && body >= 4) body -= 4;  // the last whole quad may carry padding

  out.reserve(body / 4 * 3 + 3);
  for (std::size_t q = 0; q < body; q += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t v = decode_table[in[q + k]];
      if (v == invalid) return invalid_symbol(q + k, in[q + k]);
      n = (n << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }

  // Last quad: up to four symbols, padding only after the second.
  std::size_t morsels = 0, padding = 0, first_pad = 0;
  std::uint8_t last_symbol = 0;
  std::uint8_t values[4] = {0, 0, 0, 0};
  for (std::size_t k = 0; body + k < len; ++k) {
    std::uint8_t b = in[body + k];
    if (b == pad) {
      if (k < 2) return invalid_symbol(body + k, b);
      if (padding == 0) first_pad = k;
      ++padding;
      continue;
    }
    // A symbol after padding is reported at the first "=", not at the symbol itself.
    if (padding > 0) return invalid_symbol(body + first_pad, pad);
    std::uint8_t v = decode_table[b];
    if (v == invalid) return invalid_symbol(body + k, b);
    last_symbol = b;
    values[morsels++] = v;
  }
  // Length 5 with a valid fifth symbol leaves one morsel and fails with "Invalid input length: 5";
  // empty input passes every check and decodes to nothing.
  if (len != 0 && morsels < 2) return fail("Invalid input length: " + std::to_string(body + morsels));
  // Padding is required: "QQ" gives two symbols and no padding and fails here, while "QQ=="
  // passes.
  if ((padding + morsels) % 4 != 0) return fail("Invalid padding");

  // Two, three or four symbols give one, two or three bytes. Symbols are packed from bit 31 down,
  // and the mask covers the bits below the last whole byte; for "QR==" the mask is 0x00FFFFFF, the
  // low four bits of "R" fall inside it, and the result is "Invalid last symbol 82, offset 1.".
  std::size_t tail_bytes = morsels * 6 / 8;
  std::uint32_t n = (std::uint32_t{values[0]} << 26) | (std::uint32_t{values[1]} << 20) |
                    (std::uint32_t{values[2]} << 14) | (std::uint32_t{values[3]} << 8);
  std::uint32_t unused_mask = tail_bytes >= 4 ? 0 : (~std::uint32_t{0} >> (tail_bytes * 8));
  if ((n & unused_mask) != 0) {
    return fail("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                std::to_string(body + morsels - 1) + ".");
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) out.push_back(static_cast<std::uint8_t>(n >> (24 - 8 * k)));
  return ok();
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  if (auto st = base64_decode_into(text, out); !st) return st.take_error();
  return out;
}

}  // namespace dv::protect
