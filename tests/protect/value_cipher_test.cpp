// The value cipher: worked vector, stored form, fault texts, and agreement
// with python3-cryptography in both directions, many threads at once.
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <set>
#include <string>
#include <vector>

#include "crosscheck.h"
#include "protect/base64.h"
#include "protect/value_cipher.h"

namespace dv::protect {
namespace {

using testing::hex_of;
using testing::run_crosscheck;

// Makes a key of n bytes counting up from first; n defaults to the 32 bytes the cipher requires.
std::vector<std::uint8_t> counting_key(std::size_t n = 32, std::uint8_t first = 0) {
  std::vector<std::uint8_t> k(n);
  for (std::size_t i = 0; i < n; ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

// Builds a cipher over a counting key. Varying first gives a second cipher with a different key.
ValueCipher make_cipher(std::uint8_t first = 0) {
  auto c = aes_gcm_cipher(counting_key(32, first));
  EXPECT_TRUE(c);
  return std::move(*c);
}

// This is the stored form of "9434765919" under the key counting from 0. Ten plaintext bytes plus
// 28 bytes of nonce and tag make 38 bytes, which base64 writes as 52 characters ending in one "=".
constexpr const char* worked_vector = "AAECAwQFBgcICQoLfjblL/LT9yK8eK3vgdFizWJS+w9+960UVwQ=";
// The same text comes back for every authentication failure: wrong key, altered nonce or tag, or
// too few bytes for a tag.
constexpr const char* decrypt_failed = "Decryption failed: authenticated cipher operation failed";

// Key lengths of 0, 16, 31 and 33 bytes are all refused with one message.
TEST(ValueCipher, KeyMustBeThirtyTwoBytes) {
  for (std::size_t n : {0u, 16u, 31u, 33u}) {
    SCOPED_TRACE(n);
    auto c = aes_gcm_cipher(counting_key(n));
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "Key must be 32 bytes for AES-256");
  }
}

// An empty value maps to an empty string both ways. Otherwise the stored form is base64 of 12
// nonce bytes, the ciphertext and a 16-byte tag, so its length is 4 × ceil((n + 28) / 3). A fresh
// nonce per call makes two encryptions of the same value differ.
TEST(ValueCipher, StoredFormShapeAndFreshNonces) {
  ValueCipher cipher = make_cipher();
  EXPECT_EQ(*aes_gcm_encrypt(cipher, ""), "");
  EXPECT_EQ(*aes_gcm_decrypt(cipher, ""), "");
  for (std::size_t n : {1u, 2u, 3u, 10u, 100u, 1000u}) {
    SCOPED_TRACE(n);
    std::string value(n, 'x');
    std::string a = *aes_gcm_encrypt(cipher, value);
    std::string b = *aes_gcm_encrypt(cipher, value);
    EXPECT_EQ(a.size(), 4 * ((n + 28 + 2) / 3));
    EXPECT_NE(a, b);
    EXPECT_EQ(*aes_gcm_decrypt(cipher, a), value);
    EXPECT_EQ(*aes_gcm_decrypt(cipher, b), value);
  }
  // For "a": 29 bytes give 4 × 10 = 40 characters, and 29 mod 3 = 2 leaves exactly one "=".
  std::string one = *aes_gcm_encrypt(cipher, "a");
  EXPECT_EQ(one.size(), 40u);
  EXPECT_TRUE(one.ends_with("=") && !one.ends_with("=="));
}

TEST(ValueCipher, DecryptsTheWorkedVectorAndNamesEachFault) {
  ValueCipher cipher = make_cipher();
  std::string altered_tag = worked_vector;
  // Index 50 is the last character before the padding, in the tail bytes where the tag sits.
  altered_tag[50] = altered_tag[50] == 'A' ? 'B' : 'A';
  std::string altered_nonce = worked_vector;
  altered_nonce[0] = 'B';
  std::string no_padding = std::string(worked_vector).substr(0, 51);
  struct Case {
    const char* name;
    std::string stored;
    std::string expected;  // plaintext, or "!" + error
  };
  // 11 bytes cannot hold the nonce. 12 and 27 bytes pass that length check but fail
  // authentication.
  const Case cases[] = {
      {"worked vector", worked_vector, "9434765919"},
      {"padding removed", no_padding, "!Base64 decode failed: Invalid padding"},
      {"not base64", "AAEC*wQF", "!Base64 decode failed: Invalid symbol 42, offset 4."},
      {"11 bytes", base64_encode(std::vector<std::uint8_t>(11)), "!Invalid encrypted data: too short"},
      {"12 bytes", base64_encode(std::vector<std::uint8_t>(12)), std::string("!") + decrypt_failed},
      {"27 bytes", base64_encode(std::vector<std::uint8_t>(27)), std::string("!") + decrypt_failed},
      {"altered tag", altered_tag, std::string("!") + decrypt_failed},
      {"altered nonce", altered_nonce, std::string("!") + decrypt_failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = aes_gcm_decrypt(cipher, c.stored);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.expected);
    }
  }
  // A different key gives the same failure as an altered tag.
  ValueCipher other = make_cipher(1);
  auto wrong_key = aes_gcm_decrypt(other, worked_vector);
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error(), decrypt_failed);
}

// Values sealed by the reference decrypt here; bytes that are not UTF-8 are
// refused after the tag checks out.
TEST(ValueCipher, DecryptsValuesSealedByPythonCryptography) {
  // The last two values are an invalid two-byte sequence and a truncated three-byte one. The index
  // in each message is where the bad sequence begins.
  ValueCipher cipher = make_cipher();
  const std::vector<std::string> plain = {"9434765919", "stra\xc3\x9f" "e", std::string(5000, 'z'),
                                          "\xff\xfe", "ok\xe2\x82"};
  auto stored = run_crosscheck("encrypt " + hex_lower(counting_key()), plain);
  ASSERT_EQ(stored.size(), plain.size());
  EXPECT_EQ(*aes_gcm_decrypt(cipher, stored[0]), plain[0]);
  EXPECT_EQ(*aes_gcm_decrypt(cipher, stored[1]), plain[1]);
  EXPECT_EQ(*aes_gcm_decrypt(cipher, stored[2]), plain[2]);
  EXPECT_EQ(aes_gcm_decrypt(cipher, stored[3]).error(),
            "UTF-8 conversion failed: invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(aes_gcm_decrypt(cipher, stored[4]).error(),
            "UTF-8 conversion failed: incomplete utf-8 byte sequence from index 2");
}

// One cipher shared by every pool thread, a second one interleaved on the
// same threads: all values decrypt with the reference under the right key,
// and no nonce repeats.
TEST(ValueCipher, ValuesEncryptedOnAllThreadsDecryptWithPythonCryptography) {
  constexpr std::size_t count = 100000;
  ValueCipher cipher = make_cipher();
  ValueCipher other = make_cipher(7);
  std::vector<std::string> values(count), stored(count), other_stored(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Every third value gains multi-byte UTF-8 text.
    values[i] = std::to_string(9434765919ULL + i * 7919) + (i % 3 == 0 ? " \xc3\x9f\xe2\x82\xac" : "");
  }
  // Each index writes only its own slots, so the shared vectors need no lock. Every tenth value is
  // also sealed by the second cipher on the same threads.
  tbb::parallel_for(std::size_t{0}, count, [&](std::size_t i) {
    stored[i] = *aes_gcm_encrypt(cipher, values[i]);
    if (i % 10 == 0) other_stored[i] = *aes_gcm_encrypt(other, values[i]);
  });
  std::set<std::string> nonces;
  // The first 16 base64 characters are exactly the 12 nonce bytes, so the set reaches count only
  // if no nonce repeats.
  for (const auto& s : stored) nonces.insert(s.substr(0, 16));
  EXPECT_EQ(nonces.size(), count);

  auto plain_hex = run_crosscheck("decrypt " + hex_lower(counting_key()), stored);
  ASSERT_EQ(plain_hex.size(), count);
  std::size_t mismatches = 0;
  // The reference returns the plaintext as hex, so the values are compared byte for byte,
  // non-ASCII ones included.
  for (std::size_t i = 0; i < count; ++i) mismatches += plain_hex[i] != hex_of(values[i]);
  EXPECT_EQ(mismatches, 0u);
  for (std::size_t i = 0; i < count; i += 10) {
    ASSERT_EQ(*aes_gcm_decrypt(other, other_stored[i]), values[i]);
    // Each value sealed by the second cipher must fail under the first key.
    ASSERT_FALSE(aes_gcm_decrypt(cipher, other_stored[i]));
  }
}

}  // namespace
}  // namespace dv::protect
