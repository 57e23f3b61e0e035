/*
 * Computes the keyed hash of a cell and the short token shown for it. A PreparedColumn compiles
 * its strip expression once. pseudonymise_value_into normalises a cell, applies the column's range
 * or strip step and hex-encodes the HMAC, and the Result forms wrap it. pseudonym_token_into turns
 * the first five bytes of such a hex hash into eight base32 characters.
 */
#include "protect/pseudonym.h"

#include <re2/re2.h>

#include <array>
#include <limits>

#include "protect/hex.h"
#include "protect/text_rules.h"
#include "protect/utf8.h"

namespace dv::protect {
namespace {

std::unique_ptr<re2::RE2> compile_strip(const AnonExtract* extract) {
  const auto* strip = extract ? std::get_if<AnonExtractStrip>(extract) : nullptr;
  if (strip == nullptr) return nullptr;
  // Literal patterns are upper-cased because apply_extract runs on text that normalise_for_hash
  // has already upper-cased; quoting makes each character match itself.
  std::string body = strip->pattern_type == StripPatternType::mask
                         ? mask_to_regex(strip->pattern)
                         : re2::RE2::QuoteMeta(upper_case(strip->pattern));
  // The anchor limits the match to the chosen end, so Replace removes at most one prefix or one
  // suffix.
  std::string expr = strip->side == StripSide::prefix ? "^" + body : body + "$";
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(expr, options);
  // A pattern that fails to compile gives null, and apply_extract then leaves values as they are.
  if (!re->ok()) return nullptr;
  return re;
}

std::string apply_extract(const PreparedColumn& column, std::string value) {
  const AnonExtract* extract = column.extract();
  if (extract == nullptr) return value;
  if (const auto* range = std::get_if<AnonExtractRange>(extract)) {
    const std::size_t n = count_chars(value);
    const std::uint64_t start = range->start;
    // A start at or past the character count gives the empty text, which pseudonymise_value_into
    // then returns as an empty hash.
    if (start >= n) return {};
    std::uint64_t end = n;
    if (range->length) {
      const std::uint64_t length = *range->length;
      // Saturates instead of wrapping when start + length would pass the 64-bit range. Example:
      // six characters, start 2, length 3 give end = min(6, 5) = 5, keeping characters 2 to 4.
      std::uint64_t limit = start > std::numeric_limits<std::uint64_t>::max() - length
                                ? std::numeric_limits<std::uint64_t>::max()
                                : start + length;
      end = std::min<std::uint64_t>(end, limit);
    }
    std::size_t from = char_offset(value, static_cast<std::size_t>(start));
    std::size_t to = char_offset(value, static_cast<std::size_t>(end));
    return value.substr(from, to - from);
  }
  // Only strip steps get here, because the range case has already returned and strip() is null for
  // any other step.
  if (const re2::RE2* re = column.strip()) re2::RE2::Replace(&value, *re, "");
  return value;
}

}  // namespace

// column_ is declared before strip_, so extract() already reads the moved-in rule when the pattern
// is compiled.
PreparedColumn::PreparedColumn(ColumnConfig column)
    : column_(std::move(column)), strip_(compile_strip(extract())) {}
// Defined here, where re2.h is included, because unique_ptr needs RE2 to be a complete type to
// destroy it.
PreparedColumn::PreparedColumn(PreparedColumn&&) noexcept = default;
PreparedColumn& PreparedColumn::operator=(PreparedColumn&&) noexcept = default;
PreparedColumn::~PreparedColumn() = default;

Status pseudonymise_value_into(const PreparedColumn& column, std::string_view value,
                               const HashKeys& keys, std::string& out) {
  out.clear();
  // An empty cell succeeds before any key check, so it never fails for a missing key.
  if (value.empty()) return ok();
  const ColumnConfig& rule = column.column();
  const HmacSha256* key = nullptr;
  // The pseudonymise flag wins, so a pseudonymised column without its key fails even when an
  // anonymisation key exists.
  if (rule.should_pseudonymize) {
    if (keys.pseudonymisation_key) key = &*keys.pseudonymisation_key;
  } else if (rule.should_anonymize) {
    if (keys.anonymisation_key) key = &*keys.anonymisation_key;
  }
  if (key == nullptr)
    return fail("No pseudonymisation key available for column '" + rule.name + "'");

  std::string normalised = apply_extract(column, normalise_for_hash(value));
  // Extraction can empty a non-empty cell, and that also gives the empty text rather than the hash
  // of nothing.
  if (normalised.empty()) return ok();
  std::array<std::uint8_t, hmac_sha256_bytes> mac{};
  if (!key->mac(normalised, mac)) return fail("HMAC-SHA-256 failed for column '" + rule.name + "'");
  hex_lower_append(mac, out);
  return ok();
}

Result<std::string> pseudonymise_value(const PreparedColumn& column, std::string_view value,
                                       const HashKeys& keys) {
  std::string out;
  if (auto hashed = pseudonymise_value_into(column, value, keys, out); !hashed)
    return hashed.take_error();
  return out;
}

Result<std::string> pseudonymise_value(const ColumnConfig& column, std::string_view value,
                                       const HashKeys& keys) {
  // Copies the rule and recompiles its pattern on every call.
  return pseudonymise_value(PreparedColumn(column), value, keys);
}

std::string mask_to_regex(std::string_view mask) {
  std::string out;
  out.reserve(mask.size() * 8);
  for (std::size_t i = 0; i < mask.size();) {
    std::size_t next = i + char_offset(mask.substr(i), 1);
    std::string_view ch = mask.substr(i, next - i);
    // Example: mask "A0-" gives "[A-Z][0-9][A-Z0-9]". The longest class is eight bytes, which sets
    // the reserve size.
    out += ch == "0" ? "[0-9]" : ch == "A" ? "[A-Z]" : "[A-Z0-9]";
    i = next;
  }
  return out;
}

namespace {

constexpr std::array<std::int8_t, 256> make_hex_values() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return t;
}
constexpr auto hex_values = make_hex_values();

}  // namespace

void pseudonym_token_into(std::string_view hash, std::string& out) {
  static constexpr char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  out.clear();
  if (hash.empty()) return;
  // The first five bytes the hash spells; a head of odd length or with a
  // character that is not a hex digit gives zero bits, and a short head
  // counts as zero bytes after its end.
  const std::string_view head = hash.substr(0, 10);
  std::uint64_t bits = 0;
  // Example: "ff" reads as byte 0xFF followed by four zero bytes and gives ZW00-0000; "abc" has
  // odd length and gives 0000-0000.
  bool readable = head.size() % 2 == 0;
  for (std::size_t i = 0; readable && i < 5; ++i) {
    std::uint64_t byte = 0;
    if (2 * i < head.size()) {
      const int hi = hex_values[static_cast<unsigned char>(head[2 * i])];
      const int lo = hex_values[static_cast<unsigned char>(head[2 * i + 1])];
      if (hi < 0 || lo < 0) {
        readable = false;
        break;
      }
      byte = static_cast<std::uint64_t>((hi << 4) | lo);
    }
    bits = (bits << 8) | byte;
  }
  if (!readable) bits = 0;
  char token[9];
  // Takes eight 5-bit groups from the top of the 40 bits; the positions skip index 4, which holds
  // the dash.
  for (int g = 0; g < 8; ++g) token[g < 4 ? g : g + 1] = alphabet[(bits >> (35 - 5 * g)) & 31];
  token[4] = '-';
  out.assign(token, sizeof token);
}

std::string pseudonym_token(std::string_view hash) {
  std::string token;
  pseudonym_token_into(hash, token);
  return token;
}

}  // namespace dv::protect
