// Keyed hashes, extraction steps, key choice and tokens, cross-checked with
// Python's hmac and its own Unicode upper-casing.
#include "protect/pseudonym.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crosscheck.h"
#include "protect/hex.h"
#include "protect/hmac_sha256.h"

namespace dv::protect {
namespace {

using testing::run_crosscheck;

// Checks pseudonymisation. HmacSha256 is tested against standard vectors, then pseudonymise_value
// is tested on columns from pseudonymised, with most expected digests taken from the Python
// reference keyed with the same bytes. A value is stripped of White_Space, fully upper-cased,
// optionally cut by a range or strip step, and hashed with a key chosen by the column's flags.
// pseudonym_token shortens a hash to a token, and mask_to_regex turns a strip mask into a pattern.
// counting_key fills 32 bytes with consecutive values from its argument, so the two keys differ.
std::vector<std::uint8_t> counting_key(std::uint8_t first) {
  std::vector<std::uint8_t> k(32);
  for (int i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

// Built once at namespace scope; the same bytes are passed as hex to the reference, so both sides
// hash with one key.
const std::vector<std::uint8_t> pseudo_key = counting_key(0);
const std::vector<std::uint8_t> anon_key = counting_key(0x40);

HashKeys both_keys() { return std::move(*make_hash_keys(pseudo_key, anon_key)); }

// Sets only the pseudonymise flag. anon_options exists only when an extraction step is given.
ColumnConfig pseudonymised(std::optional<AnonExtract> extract = std::nullopt) {
  ColumnConfig r;
  r.name = "nhs";
  r.should_import = true;
  r.should_pseudonymize = true;
  if (extract) {
    r.anon_options.emplace();
    r.anon_options->extract = std::move(extract);
  }
  return r;
}

// Records a failure without stopping and returns "<error>", which no hex digest equals, so the
// caller's comparison fails as well.
std::string hash_of(const PreparedColumn& column, std::string_view value, const HashKeys& keys) {
  auto r = pseudonymise_value(column, value, keys);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : "<error>";
}

// RFC 4231's vectors: keys shorter and longer than a block (a long one is
// hashed first), data of one block and of several; and the empty key.
TEST(HmacSha256, StandardVectors) {
  struct Case {
    std::string key;
    std::string data;
    const char* mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mac);
    // The 131-byte keys exceed a block and are hashed first; the empty key must still be accepted
    // and give its vector.
    auto mac = HmacSha256::make(
        std::span(reinterpret_cast<const std::uint8_t*>(c.key.data()), c.key.size()));
    ASSERT_TRUE(mac);
    std::array<std::uint8_t, hmac_sha256_bytes> out{};
    // Twice: the prepared states must come out of a value unchanged.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(mac->mac(c.data, out));
      EXPECT_EQ(hex_lower(out), c.mac);
    }
  }
}

TEST(Pseudonym, WorkedVector) {
  HashKeys keys = both_keys();
  PreparedColumn column(pseudonymised());
  // Spaces are removed and letters upper-cased before hashing, so " ab c" and "ABC" share a
  // digest. The next check shows that upper-casing may turn one character into two.
  std::string h = hash_of(column, " ab c", keys);
  EXPECT_EQ(h, "b54a5a131d043b6d17ba41c43360a1d24fe8ae1acca2606d2028577b72d4364b");
  EXPECT_EQ(pseudonym_token(h), "PN55-M4RX");
  EXPECT_EQ(hash_of(column, "ABC", keys), h);
  EXPECT_EQ(hash_of(column,
                    "stra\xc3\x9f"
                    "e",
                    keys),
            hash_of(column, "STRASSE", keys));
}

// Whitespace removal and full upper-casing agree with an independent
// implementation, on ASCII and on text that needs the Unicode rules.
TEST(Pseudonym, NormalisationAgreesWithPython) {
  // Covers ASCII whitespace, empty and blank cells, non-ASCII White_Space, characters that are not
  // White_Space and must stay, and characters whose upper case is longer.
  const std::vector<std::string> values = {
      "9434765919",
      "943 476 5919",
      "\t a\nb\rc\vd\fe ",
      "",
      "   ",
      "x\xc2\x85y\xc2\xa0z\xe1\x9a\x80w\xe2\x80\x80v\xe2\x80\x8au\xe2\x80\xa8t\xe2\x80\xa9s\xe2\x80"
      "\xafr"
      "\xe2\x81\x9fq\xe3\x80\x80p",  // every non-ASCII White_Space character
      "zero\xe2\x80\x8bwidth",       // U+200B is not White_Space: kept
      "stra\xc3\x9f"
      "e",
      "\xef\xac\x81"
      "le",               // "fi" ligature becomes two letters
      "\xc5\x89",         // ŉ becomes two characters
      "\xce\x90",         // Greek iota with dialytika and tonos: three
      "\xc4\xb1stanbul",  // dotless i
      "\xc7\x86"
      "a",  // dž digraph
      "Zo\xc3\xab Ng",
      "\xf0\x9f\x98\x80 smile",
      "caf\xc3\xa9\x1f",  // U+001F is not White_Space: kept
  };
  HashKeys keys = both_keys();
  PreparedColumn column(pseudonymised());
  // One digest line comes back per value, in order; a size mismatch means the script failed or
  // misread its input.
  auto expected = run_crosscheck("hash " + hex_lower(pseudo_key), values);
  ASSERT_EQ(expected.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(testing::hex_of(values[i]));
    EXPECT_EQ(hash_of(column, values[i], keys), expected[i]);
  }
}

// Each row names the text that must be left after normalisation and
// extraction; its hash is checked against the reference.
TEST(Pseudonym, ExtractionSteps) {
  // Start and length count characters after normalising. A start at or past the end leaves
  // nothing, and UINT64_MAX as length runs to the end without overflow.
  auto range = [](std::uint64_t start, std::optional<std::uint64_t> length = std::nullopt) {
    AnonExtractRange r{start, std::nullopt};
    if (length) r.length = *length;
    return AnonExtract(r);
  };
  auto strip = [](StripSide side, StripPatternType type, std::string pattern) {
    return AnonExtract(AnonExtractStrip{side, type, std::move(pattern)});
  };
  using S = StripSide;
  using T = StripPatternType;
  struct Case {
    const char* name;
    AnonExtract extract;
    std::string value;
    std::string left;
  };
  // A literal is upper-cased and removed once, only on its own side; its dots and brackets match
  // only themselves, and a literal with whitespace cannot match. A mask is not upper-cased: A
  // means a letter, 0 a digit, and any other character a letter or digit. So "AA0" removes "AB1"
  // from "AB1234", leaving "234".
  const Case cases[] = {
      {"range whole", range(0), "ab c", "ABC"},
      {"range from 1", range(1), "abc", "BC"},
      {"range counts characters after normalising", range(1),
       "\xc3\x9f"
       "12",
       "S12"},
      {"range with length", range(1, 2), "abcdef", "BC"},
      {"range length past end", range(4, 10), "abcdef", "EF"},
      {"range length saturates", range(2, UINT64_MAX), "abcdef", "CDEF"},
      {"range start at end", range(6), "abcdef", ""},
      {"range start beyond end", range(60), "abcdef", ""},
      {"range length zero", range(0, 0), "abcdef", ""},
      {"range over multibyte", range(1, 2), "\xc3\xa9\xc3\xa8\xc3\xaa\xc3\xab", "\xc3\x88\xc3\x8a"},
      {"literal prefix upper-cased", strip(S::prefix, T::literal, "nhs"), "nhs 943", "943"},
      {"literal prefix only at start", strip(S::prefix, T::literal, "nhs"), "x nhs 943", "XNHS943"},
      {"literal prefix once", strip(S::prefix, T::literal, "A"), "aab", "AB"},
      {"literal suffix", strip(S::suffix, T::literal, "-x"), "12-x", "12"},
      {"literal suffix only at end", strip(S::suffix, T::literal, "-x"), "12-x3", "12-X3"},
      {"literal dot escaped", strip(S::prefix, T::literal, "1.2"), "1x23", "1X23"},
      {"literal dot matches dot", strip(S::prefix, T::literal, "1.2"), "1.23", "3"},
      {"literal with whitespace never matches", strip(S::prefix, T::literal, "a b"), "a b c",
       "ABC"},
      {"literal regex syntax", strip(S::prefix, T::literal, "(a)+[b]*"), "(A)+[B]*c", "C"},
      {"literal sharp s", strip(S::prefix, T::literal, "stra\xc3\x9f"), "strasse 1", "E1"},
      {"mask prefix", strip(S::prefix, T::mask, "AA0"), "ab1234", "234"},
      {"mask prefix no match", strip(S::prefix, T::mask, "AA0"), "a11234", "A11234"},
      {"mask lower-case letter means any", strip(S::prefix, T::mask, "a9"), "z9x", "X"},
      {"mask suffix", strip(S::suffix, T::mask, "-00"), "AB1234", "AB1"},
      {"mask not upper-cased", strip(S::prefix, T::mask, "a"), "1x", "X"},
      {"strip leaves nothing", strip(S::prefix, T::mask, "000"), "123", ""},
  };
  HashKeys keys = both_keys();
  std::vector<std::string> lefts;
  for (const auto& c : cases) lefts.push_back(c.left);
  // Each expected remainder is already normalised, so its reference digest must equal the digest
  // of the raw value after extraction.
  auto expected = run_crosscheck("hash " + hex_lower(pseudo_key), lefts);
  ASSERT_EQ(expected.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    PreparedColumn column(pseudonymised(cases[i].extract));
    EXPECT_EQ(hash_of(column, cases[i].value, keys), expected[i]);
  }
}

TEST(Pseudonym, KeyChoice) {
  struct Case {
    const char* name;
    bool pseudonymize, anonymize, have_pseudo, have_anon;
    std::string value;
    std::string expected;  // "pseudo", "anon", "" (empty hash) or "!" + error
  };
  const std::string missing = "!No pseudonymisation key available for column 'nhs'";
  // The pseudonymise flag always picks the pseudonymisation key, with no fallback to the other
  // key. The anonymisation key is used only when anonymise alone is set. An empty cell needs no
  // key, a blank one gives the empty hash, and otherwise a missing key is an error naming the
  // column.
  const Case cases[] = {
      {"pseudonymised", true, false, true, true, "x", "pseudo"},
      {"both flags use the pseudonymisation key", true, true, true, true, "x", "pseudo"},
      {"anonymised", false, true, true, true, "x", "anon"},
      {"pseudonymised never falls back", true, true, false, true, "x", missing},
      {"anonymised without its key", false, true, true, false, "x", missing},
      {"neither flag", false, false, true, true, "x", missing},
      {"empty cell needs no key", true, false, false, false, "", ""},
      {"blank cell gives the empty hash", true, false, true, false, " \t", ""},
  };
  const std::string pseudo_hash = run_crosscheck("hash " + hex_lower(pseudo_key), {"x"}).at(0);
  const std::string anon_hash = run_crosscheck("hash " + hex_lower(anon_key), {"x"}).at(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto keys = make_hash_keys(
        c.have_pseudo ? std::optional<std::span<const std::uint8_t>>(pseudo_key) : std::nullopt,
        c.have_anon ? std::optional<std::span<const std::uint8_t>>(anon_key) : std::nullopt);
    ASSERT_TRUE(keys);
    ColumnConfig rule;
    rule.name = "nhs";
    rule.should_pseudonymize = c.pseudonymize;
    rule.should_anonymize = c.anonymize;
    auto r = pseudonymise_value(PreparedColumn(rule), c.value, *keys);
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, c.expected == "pseudo" ? pseudo_hash : c.expected == "anon" ? anon_hash : "");
    }
  }
}

TEST(Pseudonym, TokensFromTheFirstTenDigits) {
  // Only the first ten characters count, in either case. Several malformed inputs give
  // "0000-0000", and empty gives empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0123456789", "04HM-ASW9"},
      {"0123456789abcdef", "04HM-ASW9"},
      {"ffffffffff", "ZZZZ-ZZZZ"},
      {"FFFFFFFFFF", "ZZZZ-ZZZZ"},
      {"ab", "NC00-0000"},
      {"abc", "0000-0000"},
      {"abcdefghij", "0000-0000"},
      {"abcdefgh0123", "0000-0000"},
      {"012345678\xc3\xa9", "0000-0000"},  // a character straddling the tenth byte
      {"", ""},
  };
  for (const auto& [hash, token] : cases) {
    SCOPED_TRACE(hash);
    EXPECT_EQ(pseudonym_token(hash), token);
  }
  auto reference =
      run_crosscheck("token", {"b54a5a131d043b6d17ba41c43360a1d24fe8ae1acca2606d2028577b72d4364b",
                               "00000000001234", "8421084210"});
  ASSERT_EQ(reference.size(), 3u);
  EXPECT_EQ(pseudonym_token("b54a5a131d043b6d17ba41c43360a1d24fe8ae1acca2606d2028577b72d4364b"),
            reference[0]);
  EXPECT_EQ(pseudonym_token("00000000001234"), reference[1]);
  EXPECT_EQ(pseudonym_token("8421084210"), reference[2]);
}

TEST(Pseudonym, MaskToRegex) {
  // Each mask character becomes one class: A a letter, 0 a digit, and anything else, a multibyte
  // character counted once, letter or digit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"AA0", "[A-Z][A-Z][0-9]"},
      {"", ""},
      {"a9# -", "[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]"},
      {"\xc3\xa9"
       "0",
       "[A-Z0-9][0-9]"},
  };
  for (const auto& [mask, regex] : cases) {
    SCOPED_TRACE(mask);
    EXPECT_EQ(mask_to_regex(mask), regex);
  }
}

}  // namespace
}  // namespace dv::protect
