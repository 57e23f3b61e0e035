/*
 * Table-driven tests of the key client's text handling. They cover reading a client id from an ID
 * token's groups claim, choosing between a requested and a token-derived client id, trimming and
 * length-checking a base64 pseudonymisation key, and rendering HTTP status lines and reply bodies
 * by charset. Tokens come from make_token and token_with_groups, which build unsigned three-part
 * tokens, so only payload parsing is exercised. Each case runs under SCOPED_TRACE so a failure
 * names its case.
 */
#include <gtest/gtest.h>

#include "keys/client_id.h"
#include "keys/http_exchange.h"
#include "keys/kms_client.h"
#include "protect/base64.h"
#include "test_support.h"

namespace dv::keys {
namespace {

using test::make_token;
using test::token_with_groups;

TEST(ClientIdFromToken, PicksTheFirstUsersGroup) {
  struct Case {
    const char* groups;
    std::optional<std::string> expected;
  };
  // The table pins the rule. A "-Users" or "-USERS" suffix is stripped and the rest lower-cased,
  // while a bare "Users" or "users" suffix is stripped with case kept. "USERS" without a dash does
  // not match, an empty remainder gives nothing, and the first matching group wins. A non-string
  // element, or a claim that is not a list, gives nothing.
  const Case cases[] = {
      {R"(["Admins","Acme-Users"])", "acme"},
      {R"(["AcmeUsers"])", "Acme"},
      {R"(["acme_users"])", "acme_"},
      {R"(["Users"])", std::nullopt},
      {R"(["-Users-"])", std::nullopt},
      {R"(["AcmeUSERS"])", std::nullopt},
      {R"(["-users"])", "-"},
      {R"([17,"Acme-Users"])", std::nullopt},
      {R"(["GLOBEX-USERS","Acme-Users"])", "globex"},
      // Full Unicode lower-casing: "İ" becomes "i" and a combining dot.
      {R"(["İSTANBUL-Users"])", "i\xCC\x87stanbul"},
      {R"([])", std::nullopt},
      {R"("Acme-Users")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groups);
    EXPECT_EQ(client_id_from_id_token(token_with_groups(c.groups)), c.expected);
  }
}

TEST(ClientIdFromToken, ReadsOnlyAWellFormedPayload) {
  // Blanks in the claims change the payload's length until it needs padding.
  std::string good;
  // Adds blanks until the encoded payload length is not a multiple of 4, so the padded variant
  // below really differs from the unpadded one.
  for (std::string blanks;; blanks += " ") {
    good = make_token(R"({"cognito:groups":["Acme-Users"])" + blanks + "}");
    // Length of the text between the first and the last dot.
    std::size_t payload_length = good.rfind('.') - good.find('.') - 1;
    if (payload_length % 4 != 0) break;
  }
  std::string header = good.substr(0, good.find('.'));
  std::string payload = good.substr(good.find('.') + 1);
  payload = payload.substr(0, payload.find('.'));
  std::string padded = payload;
  while (padded.size() % 4 != 0) padded += "=";

  struct Case {
    const char* name;
    std::string token;
    std::optional<std::string> expected;
  };
  // Padding is accepted, and a missing third part or extra parts are ignored. Each of these gives
  // no client id: a lone part, an empty payload, standard-alphabet "+" or "/", a non-JSON payload,
  // a non-object payload, or a missing groups claim.
  const Case cases[] = {
      {"payload with = padding", header + "." + padded + ".sig", "acme"},
      {"no signature part", header + "." + payload, "acme"},
      {"more than three parts", header + "." + payload + ".sig.extra", "acme"},
      {"one part only", payload, std::nullopt},
      {"empty payload", header + "..sig", std::nullopt},
      {"standard base64 symbols", header + "." + payload + "+/.sig", std::nullopt},
      {"payload is not JSON", make_token("not json"), std::nullopt},
      {"payload is not an object", make_token(R"(["Acme-Users"])"), std::nullopt},
      {"no groups claim", make_token(R"({"sub":"x"})"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client_id_from_id_token(c.token), c.expected);
  }
}

TEST(ClientIdResolution, RequestValueWinsEvenWhenEmpty) {
  std::string token = token_with_groups(R"(["Acme-Users"])");
  // Any supplied value, even an empty one, overrides the token; only nullopt falls back to the
  // groups claim.
  EXPECT_EQ(resolve_client_id(std::string(""), token), "");
  EXPECT_EQ(resolve_client_id(std::string("globex"), token), "globex");
  EXPECT_EQ(resolve_client_id(std::nullopt, token), "acme");
}

TEST(PseudonymisationKeyText, TrimsAndChecksLength) {
  std::vector<std::uint8_t> key(32, 7);
  std::string text = protect::base64_encode(key);
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> error;
  };
  // Whitespace around the text is trimmed, including the Unicode spaces in the third case. A space
  // inside is a decode error that reports its byte value 32 at offset 4. The decoded length must
  // be exactly 32.
  const Case cases[] = {
      {"plain", text, std::nullopt},
      {"trailing newline and leading blanks", "  " + text + "\n", std::nullopt},
      {"no-break and ideographic spaces", "\xC2\xA0" + text + "\xE3\x80\x80", std::nullopt},
      {"31 bytes", protect::base64_encode(std::vector<std::uint8_t>(31, 1)),
       "Pseudonymisation key must be 32 bytes (256-bit), got 31"},
      {"33 bytes", protect::base64_encode(std::vector<std::uint8_t>(33, 1)),
       "Pseudonymisation key must be 32 bytes (256-bit), got 33"},
      {"not base64", "abc", "Failed to decode pseudonymisation key: Invalid padding"},
      {"space inside", text.substr(0, 4) + " " + text.substr(4),
       "Failed to decode pseudonymisation key: Invalid symbol 32, offset 4."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_pseudonymisation_key(c.text);
    if (c.error) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error(), *c.error);
    } else {
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(std::vector<std::uint8_t>(decoded->span().begin(), decoded->span().end()), key);
    }
  }
}

TEST(KmsReplyText, StatusPhrasesAndCharsets) {
  // Unknown codes keep the number with a placeholder phrase.
  EXPECT_EQ(detail::status_text(404), "404 Not Found");
  EXPECT_EQ(detail::status_text(599), "599 <unknown status code>");
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    std::string expected;
  };
  // The body is decoded by the content type's charset parameter, whether quoted or in capitals. An
  // absent or unknown charset is read as UTF-8 with invalid bytes replaced.
  const Case cases[] = {
      {"UTF-8 by default, invalid bytes replaced", "text/plain", "ok \xFF\xC3",
       "ok \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"named charset", "text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"quoted charset in capitals", "text/plain; charset=\"UTF-8\"", "\xE2\x82\xAC",
       "\xE2\x82\xAC"},
      {"unknown charset reads as UTF-8", "text/plain; charset=x-none", "a\xFF", "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detail::HttpReply reply;
    reply.content_type = c.content_type;
    reply.body = c.body;
    EXPECT_EQ(detail::reply_text(reply), c.expected);
  }
}

}  // namespace
}  // namespace dv::keys
