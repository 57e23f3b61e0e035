#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <string>
#include <string_view>

#include "keys/http_exchange.h"

namespace dv::keys::detail {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at the front of `s`, or 0 when
// it is not one; `bad` is then how many bytes form the maximal invalid
// prefix that one U+FFFD replaces (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t& bad) {
  auto b = static_cast<unsigned char>(s[0]);
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) {
      bad = i;
      return 0;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c < lo || c > hi) {
      bad = i;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    std::size_t bad = 0;
    std::size_t n = sequence_length(s, bad);
    if (n == 0) {
      out.append(replacement);
      s.remove_prefix(bad);
    } else {
      out.append(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
  return out;
}

std::string charset_of(std::string_view content_type) {
  std::string lowered(content_type);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = lowered.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = lowered.substr(at + 8);
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return value;
}

// Converts with iconv, replacing what the charset cannot map; falls back to
// UTF-8 for a charset iconv does not know.
std::string from_charset(std::string_view body, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return lossy_utf8(body);
  std::string out;
  std::string in(body);
  char* src = in.data();
  std::size_t src_left = in.size();
  char chunk[1024];
  while (src_left > 0) {
    char* dst = chunk;
    std::size_t dst_left = sizeof chunk;
    std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(chunk, dst - chunk);
    if (rc == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (cut sequence): one replacement, skip a byte.
      out.append(replacement);
      ++src;
      --src_left;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string reply_text(const HttpReply& reply) {
  std::string charset = charset_of(reply.content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return lossy_utf8(reply.body);
  return from_charset(reply.body, charset);
}

}  // namespace dv::keys::detail
