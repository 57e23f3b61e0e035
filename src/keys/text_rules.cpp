#include "keys/text_rules.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>

namespace dv::keys {
namespace {

// White_Space as UTF-8: TAB..CR and SPACE (one byte), U+0085 and U+00A0
// (two bytes), U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000 (three bytes).
constexpr std::array<std::string_view, 19> multi_byte_space = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
    "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Both ends match whole characters: in valid UTF-8 a lead byte never
// appears inside another character.
std::size_t space_prefix(std::string_view s) {
  if (!s.empty() && ascii_space(s.front())) return 1;
  for (std::string_view w : multi_byte_space)
    if (s.starts_with(w)) return w.size();
  return 0;
}

std::size_t space_suffix(std::string_view s) {
  if (!s.empty() && ascii_space(s.back())) return 1;
  for (std::string_view w : multi_byte_space)
    if (s.ends_with(w)) return w.size();
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = space_prefix(text)) text.remove_prefix(n);
  while (std::size_t n = space_suffix(text)) text.remove_suffix(n);
  return text;
}

std::string to_lower_full(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace dv::keys
