/*
 * Decodes base64 four characters at a time into three bytes, taking "=" only as the padding of the
 * last group and rejecting any text that is not in canonical form.
 */
#include "update/base64.h"

namespace dv::update::detail {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  // Length must be a multiple of four; an empty text decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=')
    pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      if (last && c == '=' && j >= 4 - static_cast<int>(pad)) {
        v[j] = 0;
        continue;
      }
      v[j] = sextet(c);
      if (v[j] < 0) return std::nullopt;
    }
    // Example: "TQ==" gives 19 and 16, n = 0x4D0000, so one byte 0x4D is written and the zero low
    // 16 bits pass the check.
    unsigned n =
        (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out.push_back(static_cast<char>(n >> 16));
    if (!(last && pad == 2)) out.push_back(static_cast<char>((n >> 8) & 0xff));
    if (!(last && pad >= 1)) out.push_back(static_cast<char>(n & 0xff));
    // Canonical form only: the bits dropped by padding must be zero.
    if (last && pad == 2 && (n & 0xffff) != 0) return std::nullopt;
    if (last && pad == 1 && (n & 0xff) != 0) return std::nullopt;
  }
  return out;
}

}  // namespace dv::update::detail
