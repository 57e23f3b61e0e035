#include "telemetry/clean.h"

#include <re2/re2.h>

namespace dv::telemetry {
namespace {

bool is_token_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == ':' || c == '_';
}

// RE2 runs in linear time, which matters because emits run on the main
// thread with values of any length; but its \w, \d and \b are ASCII-only.
// Word characters are therefore spelled out as Unicode classes (letters,
// marks, decimal digits, connector punctuation), and a word boundary around
// a digit run is matched as "start of text or a non-word character" on the
// left and "a non-word character or end of text" on the right, with the run
// itself in group 1 so the neighbours are kept.
#define DV_WORD R"(\pL\pM\p{Nd}\p{Pc})"
#define DV_LEFT "(?:^|[^" DV_WORD "])"
#define DV_RIGHT "(?:[^" DV_WORD "]|$)"

const RE2& email_pattern() {
  static const RE2 re("[" DV_WORD R"(.+\-]+@[)" DV_WORD R"(\-]+\.[)" DV_WORD R"(.\-]+)");
  return re;
}

// Ten digits in one run, or grouped 3-3-4 by single spaces or hyphens as NHS
// numbers are often written ("943 476 5919"): both are identifiers.
const RE2& id_pattern() {
  static const RE2 re(DV_LEFT R"((\p{Nd}{10}|\p{Nd}{3}[ \-]\p{Nd}{3}[ \-]\p{Nd}{4}))" DV_RIGHT);
  return re;
}

const RE2& number_pattern() {
  static const RE2 re(DV_LEFT R"((\p{Nd}{6,}))" DV_RIGHT);
  return re;
}

#undef DV_WORD
#undef DV_LEFT
#undef DV_RIGHT

// Replaces group 1 of every non-overlapping match, left to right. The next
// search starts right after the replaced run, so the character that closed
// one match can open the next ("0123456789 0123456789" gives two matches);
// RE2 sees the text before the start position as context, so "^" does not
// match there.
std::string replace_runs(const std::string& text, const RE2& re, std::string_view with) {
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece groups[2];
  while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    const std::size_t start = static_cast<std::size_t>(groups[1].data() - text.data());
    const std::size_t end = start + groups[1].size();
    out.append(text, copied, start - copied);
    out.append(with);
    copied = pos = end;
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace

std::string sanitize_telemetry_token(std::string_view text, std::size_t max_chars,
                                     std::string_view fallback) {
  std::string out;
  std::size_t chars = 0;
  std::size_t i = 0;
  while (i < text.size() && chars < max_chars) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (c >= 0x80) {
      // One character: the lead byte and its continuation bytes.
      while (i + len < text.size() && (static_cast<unsigned char>(text[i + len]) & 0xC0) == 0x80)
        ++len;
    }
    out.push_back(len == 1 && is_token_char(c) ? static_cast<char>(c) : '_');
    i += len;
    ++chars;
  }
  if (out.empty()) return std::string(fallback);
  return out;
}

std::string redact_sensitive(std::string_view value) {
  std::string text(value);
  RE2::GlobalReplace(&text, email_pattern(), "[redacted-email]");
  text = replace_runs(text, id_pattern(), "[redacted-id]");
  text = replace_runs(text, number_pattern(), "[redacted-num]");
  if (text.size() > max_field_value_bytes) {
    std::size_t cut = max_field_value_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

std::string to_lower_hex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

}  // namespace dv::telemetry
