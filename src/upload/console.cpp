/*
 * Text helpers for the upload module. A small UTF-8 decoder, which rejects malformed, truncated,
 * overlong, surrogate and out-of-range sequences, underlies white-space trimming, lossy repair and
 * character counting. Console lines and system error texts are formatted here as well.
 */
#include "upload/console.h"

#include "core/utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

namespace dv::upload {
namespace {

// Decodes one UTF-8 sequence at `pos`; none for an invalid one.
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view s, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  // Callers must pass pos below the size. C0 80 decodes to 0 with a length of 2 but fails the 0x80
  // minimum as overlong, and ED A0 80 gives 0xD800, a surrogate, so it is rejected too.
  unsigned char lead = byte(pos);
  if (lead < 0x80) return std::pair{char32_t(lead), std::size_t{1}};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + len > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair{cp, len};
}

// The set of characters Unicode marks as White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

void print_line(std::string_view line) {
  // The newline goes into the same buffer, so the line and its end leave in one fwrite, which
  // stdio locks as a unit. The flush makes the line appear at once even when standard output is a
  // pipe.
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* message = ::strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto d = decode(text, start);
    if (!d || !is_white_space(d->first)) break;
    start += d->second;
  }
  std::size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last sequence.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    // The last sequence is trimmed only if it decodes and ends exactly at end; stray continuation
    // bytes or invalid data stop the trim there.
    auto d = decode(text, begin);
    if (!d || begin + d->second != end || !is_white_space(d->first)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (auto d = decode(bytes, pos)) {
      out.append(bytes.substr(pos, d->second));
      pos += d->second;
    } else {
      // Each invalid byte becomes one U+FFFD and decoding resumes at the next byte, so "\xC3("
      // gives U+FFFD followed by "(".
      out.append("\xEF\xBF\xBD");
      ++pos;
    }
  }
  return out;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    auto d = decode(text, pos);
    // An invalid byte counts as one character, so the cut never falls inside a valid sequence; 500
    // three-byte characters span 1500 bytes.
    pos += d ? d->second : 1;
  }
  return text.substr(0, pos);
}

bool is_valid_utf8(std::string_view text) { return utf8::is_valid_utf8(text); }

}  // namespace dv::upload
