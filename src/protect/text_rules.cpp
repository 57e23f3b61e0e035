/*
 * Implements the whitespace and case rules, with an ASCII byte loop first and an ICU path for all
 * other text. The ICU path decodes UTF-8 one code point at a time, puts U+FFFD in place of
 * ill-formed input and can drop White_Space. It then maps case with the root locale and encodes
 * the result back to UTF-8.
 */
#include "protect/text_rules.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "protect/utf8.h"

namespace dv::protect {
namespace {

// Matches the space character and bytes 0x09 to 0x0D, the ASCII members of White_Space, so both
// paths drop the same characters.
bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads one code point at `i` and advances; negative for ill-formed input.
UChar32 next_raw_code_point(std::string_view text, std::size_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto len = static_cast<std::int32_t>(text.size());
  // U8_NEXT works on 32-bit offsets, so the position is copied in and written back out.
  auto at = static_cast<std::int32_t>(i);
  UChar32 c;
  U8_NEXT(s, at, len, c);
  i = static_cast<std::size_t>(at);
  return c;
}

// As next_raw_code_point, with U+FFFD for ill-formed input.
UChar32 next_code_point(std::string_view text, std::size_t& i) {
  UChar32 c = next_raw_code_point(text, i);
  return c < 0 ? 0xFFFD : c;
}

icu::UnicodeString to_unicode_without_space(std::string_view text, bool drop_space) {
  icu::UnicodeString u;
  for (std::size_t i = 0; i < text.size();) {
    UChar32 c = next_code_point(text, i);
    if (drop_space && u_isUWhiteSpace(c)) continue;
    u.append(c);
  }
  return u;
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string remove_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (is_ascii(text)) {
    for (unsigned char c : text)
      if (!ascii_space(c)) out.push_back(static_cast<char>(c));
    return out;
  }
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    UChar32 c = next_raw_code_point(text, i);
    if (c < 0) {
      // The ill-formed bytes are not copied; the fixed replacement bytes stand in for the whole
      // sequence.
      out += "\xEF\xBF\xBD";
    } else if (!u_isUWhiteSpace(c)) {
      // A kept character is copied as its original bytes and is not re-encoded.
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::string_view trim_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t i = begin;
    auto c = static_cast<unsigned char>(text[begin]);
    bool space = c < 0x80 ? ascii_space(c) : u_isUWhiteSpace(next_code_point(text, i));
    if (!space) break;
    // Moves one byte for ASCII, or past the whole decoded sequence otherwise.
    begin = c < 0x80 ? begin + 1 : i;
  }
  std::size_t end = text.size();
  while (end > begin) {
    auto c = static_cast<unsigned char>(text[end - 1]);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      --end;
      continue;
    }
    // Step back to the lead byte of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    // i != end means the trailing bytes did not decode as exactly one character, so trimming stops
    // there.
    if (!u_isUWhiteSpace(next_code_point(text, i)) || i != end) break;
    end = start;
  }
  // The result is a view into the input and is valid only as long as the input is.
  return text.substr(begin, end - begin);
}

std::string upper_case(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  // Spaces are kept here; only normalise_for_hash drops them while decoding.
  icu::UnicodeString u = to_unicode_without_space(text, false);
  u.toUpper(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string lower_case(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = to_unicode_without_space(text, false);
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string normalise_for_hash(std::string_view text) {
  if (is_ascii(text)) {
    std::string out;
    out.reserve(text.size());
    // Example: " ab c " gives "ABC".
    for (unsigned char c : text) {
      if (ascii_space(c)) continue;
      out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
    return out;
  }
  icu::UnicodeString u = to_unicode_without_space(text, true);
  u.toUpper(icu::Locale::getRoot());
  return to_utf8(u);
}

}  // namespace dv::protect
