// Base64, UTF-8 and hex codecs with their exact fault texts; the password key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protect/base64.h"
#include "protect/hex.h"
#include "protect/password_key.h"
#include "protect/utf8.h"

namespace dv::protect {
namespace {

// Checks the byte codecs against their exact fault texts. base64_decode either returns bytes,
// which must re-encode to the same text, or names the faulty symbol and its offset. validate_utf8
// names the first bad sequence, key_from_password_hash turns hex text into a key, and xor_keys
// combines two keys. bytes_text only views decoded bytes as a string so they can be compared.
std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(Base64, DecodesCanonicalTextAndNamesEachFault) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // decoded bytes, or "!" + the fault text
  };
  // Only canonical text decodes. Padding must fill the last quad, so "QQ" and "QQ=" fail on
  // padding, while one spare symbol, as at length 1 or 5, fails on length. "=" may only close the
  // text. The last symbol may not set bits that the output drops, so "QR==" fails at offset 1
  // where "QQ==" decodes. Other bytes, URL symbols and newlines included, are named by value and
  // offset.
  const Case cases[] = {
      {"empty", "", ""},
      {"one byte", "QQ==", "A"},
      {"two bytes", "QUI=", "AB"},
      {"three bytes", "QUJD", "ABC"},
      {"longer", "aGVsbG8gd29ybGQ=", "hello world"},
      {"missing padding", "abc", "!Invalid padding"},
      {"missing double padding", "QQ", "!Invalid padding"},
      {"short padding", "QQ=", "!Invalid padding"},
      {"lone symbol", "Q", "!Invalid input length: 1"},
      {"lone symbol after a quad", "QUJDR", "!Invalid input length: 5"},
      {"unused bits set", "QR==", "!Invalid last symbol 82, offset 1."},
      {"unused bits set, two bytes", "QUJ=", "!Invalid last symbol 74, offset 2."},
      {"symbol outside alphabet", "QU*D", "!Invalid symbol 42, offset 2."},
      {"url alphabet", "QU-D", "!Invalid symbol 45, offset 2."},
      {"non-ascii byte", "\xc3\xa9QQ", "!Invalid symbol 195, offset 0."},
      {"trailing newline", "QUJD\n", "!Invalid symbol 10, offset 4."},
      {"padding too early", "Q===", "!Invalid symbol 61, offset 1."},
      {"padding only", "====", "!Invalid symbol 61, offset 0."},
      {"padding mid-text", "QQ==QUJD", "!Invalid symbol 61, offset 2."},
      {"symbol after padding", "QQ=A", "!Invalid symbol 61, offset 2."},
      {"superfluous padding", "QQ===", "!Invalid symbol 61, offset 2."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = base64_decode(c.text);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(bytes_text(*r), c.expected);
      // Because only canonical text decodes, encoding the result must give back the input exactly.
      EXPECT_EQ(base64_encode(*r), c.text);
    }
  }
}

TEST(Utf8, NamesTheFirstFaultySequence) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;  // "" when valid
  };
  // A lead byte that can never start valid text, or that starts an overlong, surrogate or
  // too-large form, is reported as one byte. A sequence broken part-way counts the bytes before
  // the bad continuation, so three good bytes then "A" at index 2 gives 3 bytes from index 2. A
  // sequence cut off by the end of input has its own "incomplete" text.
  const Case cases[] = {
      {"valid mixed", "stra\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80", ""},
      {"stray continuation", "a\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"never valid byte", "\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"overlong two bytes", "a\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"overlong three bytes", "\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"surrogate", "\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"broken third byte", "\xe2\x82" "A", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"broken fourth byte", "xy\xf0\x9f\x98" "A", "invalid utf-8 sequence of 3 bytes from index 2"},
      {"cut at end, two bytes", "ab\xc3", "incomplete utf-8 byte sequence from index 2"},
      {"cut at end, four bytes", "\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = validate_utf8(c.bytes);
    EXPECT_EQ(st ? std::string() : st.error(), c.expected);
  }
}

TEST(PasswordKey, HexDecodedKeptAtThirtyTwoBytesElseHashed) {
  std::string key_hex;
  // Builds 64 lower-case hex digits for the bytes 0 to 31, which is the one length used as the key
  // itself.
  for (int i = 0; i < 32; ++i) key_hex += hex_lower(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i)});
  struct Case {
    const char* name;
    std::string hash;
    std::string expected;  // hex of the key, or "!" + error
  };
  // Exactly 32 decoded bytes are kept, whether the digits are upper or lower case. Any other
  // length, including empty, is replaced by its digest. Decode faults name the first bad character
  // and its position, with quote and newline written as escapes.
  const Case cases[] = {
      {"32 bytes used as they are", key_hex, key_hex},
      {"upper-case digits", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", key_hex},
      {"31 bytes hashed", key_hex.substr(0, 62),
       "4f23c2ca8c5c962e50cd31e221bfb6d0adca19111dca8e0c62598ff146dd19c4"},
      {"33 bytes hashed", key_hex + "20", "5d8fcfefa9aeeb711fb8ed1e4b7d5c8a9bafa46e8e76e68aa18adce5a10df6ab"},
      {"empty text is the digest of no bytes", "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"odd digits", "abc", "!Failed to decode password hash: Odd number of digits"},
      {"bad high digit", "zz", "!Failed to decode password hash: Invalid character 'z' at position 0"},
      {"bad low digit", "0g", "!Failed to decode password hash: Invalid character 'g' at position 1"},
      {"space", "00 1", "!Failed to decode password hash: Invalid character ' ' at position 2"},
      {"quote", "'0", "!Failed to decode password hash: Invalid character '\\'' at position 0"},
      {"newline", "0\n", "!Failed to decode password hash: Invalid character '\\n' at position 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = key_from_password_hash(c.hash);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(hex_lower(r->span()), c.expected);
    }
  }
}

TEST(PasswordKey, XorCoversTheShorterKey) {
  // With 48 data bytes against 32 password bytes, the result has the shorter length, 32, and byte
  // i is i XOR 0xFF. A 16-byte or empty first key likewise sets the length.
  std::vector<std::uint8_t> data_key(48), password_key(32, 0xFF);
  for (std::size_t i = 0; i < data_key.size(); ++i) data_key[i] = static_cast<std::uint8_t>(i);
  SecretBytes combined = xor_keys(data_key, password_key);
  ASSERT_EQ(combined.size(), 32u);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(combined.data()[i], static_cast<std::uint8_t>(i ^ 0xFF));
  EXPECT_EQ(xor_keys(std::vector<std::uint8_t>(16, 1), password_key).size(), 16u);
  EXPECT_TRUE(xor_keys({}, password_key).empty());
}

}  // namespace
}  // namespace dv::protect
