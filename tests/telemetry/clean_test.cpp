/*
 * Checks the telemetry cleaning helpers: token sanitising with a character limit, redaction of
 * e-mail addresses and long digit runs with a 1024-byte cut, and lower-case hex output. Lengths
 * are counted in characters where noted and kept on character boundaries where bytes are counted.
 */
#include "telemetry/clean.h"

#include <gtest/gtest.h>

#include <string>

namespace dv::telemetry {
namespace {

// Returns s repeated n times; n = 0 gives an empty string.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Letters, digits and - . : _ are kept, and every other character becomes "_". Empty input yields
// the fallback. The limit counts characters, so 100 two-byte é cut at 64 give 64 underscores.
TEST(SanitizeTelemetryToken, KeepsTokenCharsAndCountsCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max_chars;
    std::string expected;
  } cases[] = {
      {"space and slash", "user login/ok", 128, "user_login_ok"},
      {"allowed punctuation", "a-b.c:d_E9", 128, "a-b.c:d_E9"},
      {"empty gives fallback", "", 128, "unknown"},
      {"cut to max chars", repeat("x", 200), 128, repeat("x", 128)},
      // One "_" per character whatever its byte length (2, 3 and 4 bytes).
      {"non-ASCII", "é€😀a", 128, "___a"},
      {"cut counts characters, not bytes", repeat("é", 100), 64, repeat("_", 64)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_telemetry_token(c.text, c.max_chars, "unknown"), c.expected);
  }
}

// A run of exactly ten digits, or a 3-3-4 grouping joined by spaces or hyphens, becomes
// [redacted-id]. Other runs of six or more digits become [redacted-num], and five stay. Digits
// touching a word character (letters, non-ASCII letters, "_") are left alone. Arabic-Indic digits
// count as digits. An e-mail match takes a trailing full stop with it.
TEST(RedactSensitive, ReplacesAddressesIdentifiersAndLongNumbers) {
  struct Case {
    const char* name;
    std::string value;
    std::string expected;
  } cases[] = {
      {"ten digits", "call 0123456789 now", "call [redacted-id] now"},
      {"two ids side by side", "0123456789 9876543210", "[redacted-id] [redacted-id]"},
      {"NHS number with spaces", "nhs 943 476 5919.", "nhs [redacted-id]."},
      {"NHS number with hyphens", "943-476-5919", "[redacted-id]"},
      {"grouped 3-3-3 is not an id", "943 476 591", "943 476 591"},
      {"five digits stay", "12345", "12345"},
      {"six digits", "123456", "[redacted-num]"},
      {"eleven digits", "id 01234567890", "id [redacted-num]"},
      {"digits after a letter stay", "ID0123456789", "ID0123456789"},
      {"digits before a letter stay", "0123456789x", "0123456789x"},
      {"short groups stay", "order 12 345 678", "order 12 345 678"},
      {"underscore is a word character", "_123456", "_123456"},
      {"non-ASCII letter is a word character", "é123456", "é123456"},
      {"Arabic-Indic digits", "رقم ٠١٢٣٤٥٦٧٨٩", "رقم [redacted-id]"},
      {"e-mail takes the full stop after it", "mail jo.bloggs+x@nhs.net.", "mail [redacted-email]"},
      {"e-mail before digits", "a@b.co 123456", "[redacted-email] [redacted-num]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_sensitive(c.value), c.expected);
  }
}

// 700 é is 1,400 bytes, and the cut keeps 512 of them, exactly 1,024 bytes. 1,023 "a" plus a
// three-byte € is 1,026 bytes, so the € is dropped whole rather than split.
TEST(RedactSensitive, CutsToCharacterBoundaryWithin1024Bytes) {
  struct Case {
    const char* name;
    std::string value;
    std::string expected;
  } cases[] = {
      {"two-byte characters", repeat("é", 700), repeat("é", 512)},
      {"never inside a character", repeat("a", 1023) + "€", repeat("a", 1023)},
      {"exactly 1024 bytes stays", repeat("b", 1024), repeat("b", 1024)},
      // Redaction runs first, so a long run shrinks before the cut.
      {"redacted before cut", repeat("9", 5000) + " ok", "[redacted-num] ok"},
      // Emits run on the main thread: a backtracking engine would take
      // minutes on this e-mail-like megabyte without an "@".
      {"long value in linear time", repeat("a.", 500000), repeat("a.", 512)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_sensitive(c.value), c.expected);
  }
}

TEST(ToLowerHex, TwoDigitsPerByte) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // Each byte gives exactly two digits, leading zero kept, so 0x00 gives "00" and 0x0f gives "0f".
  EXPECT_EQ(to_lower_hex(bytes), "000fa0ff");
}

}  // namespace
}  // namespace dv::telemetry
