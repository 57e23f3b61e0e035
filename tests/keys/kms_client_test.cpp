/*
 * Tests the KMS client calls that generate, unwrap and fetch keys against a Python key-service
 * peer. The peer is started per test or per case, with --fault options that make it refuse, garble
 * its replies or hang. Each test checks the returned error text, the console lines written to
 * stdout and stderr, and the requests the peer logs with their method, path, headers, body and
 * status. gtest's stream capture wraps the calls so progress lines can be compared and stay out of
 * the test output. Time limits are process-wide, so the test that changes them restores the
 * defaults.
 */
#include "keys/kms_client.h"

#include <gtest/gtest.h>

#include <chrono>

#include "keys/http_exchange.h"
#include "protect/base64.h"
#include "test_support.h"

namespace dv::keys {
namespace {

using test::KeyServicePeer;

// The defaults give a bearer token "token-1" and a fixed client id. Passing nullopt for the client
// id sends no client-id header at all.
KmsClient client_for(const std::string& endpoint, std::optional<std::string> client_id = "acme",
                     std::string token = "token-1") {
  return KmsClient{KmsCredentials{Secret(std::move(token)), endpoint, std::move(client_id)}};
}

// Copies the secret bytes into a plain vector so EXPECT_EQ can compare and print them.
std::vector<std::uint8_t> bytes_of(const protect::SecretBytes& s) {
  return {s.span().begin(), s.span().end()};
}

// What a failing call printed and answered.
struct Call {
  std::string error;
  std::string out;
  std::string err;
};

// Starts capturing both stdout and stderr before f runs and reads both back right after, so the
// error text and everything printed can be checked together.
template <class F>
Call failing_call(F&& f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::string error = f();
  return {error, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

// Each helper turns a result into one string, either "<success>" or the error text, so a table can
// hold one expected string per call.
std::string generate_error(const KmsClient& c) {
  auto r = generate_data_key(c);
  return r ? "<success>" : r.error();
}
std::string unwrap_error(const KmsClient& c) {
  // A fixed base64 text, used where the outcome is set by missing credentials or by the peer's
  // fault rather than by the key.
  auto r = decrypt_data_key(c, "d3JhcHBlZA==");
  return r ? "<success>" : r.error();
}
std::string pseudonymisation_error(const KmsClient& c) {
  auto r = request_pseudonymisation_key(c);
  return r ? "<success>" : r.error();
}

TEST(KmsClient, WithoutCredentialsRefusesSilently) {
  // A default-constructed client has no credentials: all three calls fail with the same text and
  // print nothing on either stream.
  KmsClient none;
  for (auto* call : {&generate_error, &unwrap_error, &pseudonymisation_error}) {
    Call c = failing_call([&] { return call(none); });
    EXPECT_EQ(c.error, "KMS credentials not set. Please authenticate first.");
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "");
  }
}

TEST(KmsClient, GeneratesAndUnwrapsWithTheRightHeaders) {
  KeyServicePeer peer;
  KmsClient client = client_for(peer.url());
  // Generates a key, unwraps the result, then fetches a pseudonymisation key, all against one peer
  // so its log holds the three requests in call order.
  testing::internal::CaptureStdout();
  auto generated = generate_data_key(client);
  ASSERT_TRUE(generated) << generated.error();
  auto unwrapped = decrypt_data_key(client, protect::base64_encode(generated->encrypted_key));
  ASSERT_TRUE(unwrapped) << unwrapped.error();
  auto pseudonymisation = request_pseudonymisation_key(client);
  ASSERT_TRUE(pseudonymisation) << pseudonymisation.error();
  std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(generated->plaintext_key.size(), 32u);
  EXPECT_EQ(generated->key_id, "peer-kms-key/acme");
  // Unwrapping the generated wrapped key must give back the same 32 plaintext bytes.
  EXPECT_EQ(bytes_of(*unwrapped), bytes_of(generated->plaintext_key));
  EXPECT_EQ(pseudonymisation->size(), 32u);
  // The exact console trace: each call prints a request line and a success line, naming endpoints
  // and the key id but no key material.
  EXPECT_EQ(out, "🔑 Requesting data key from KMS proxy: " + peer.url() +
                     "/api/kms/generate-data-key\n"
                     "✅ Data key received from KMS proxy (key: peer-kms-key/acme)\n"
                     "🔓 Requesting data key decryption from KMS proxy\n"
                     "✅ Data key decrypted via KMS proxy\n"
                     "🔑 Requesting pseudonymisation key: " +
                     peer.url() +
                     "/api/kms/pseudonymisation-key\n"
                     "✅ Pseudonymisation key received (32 bytes)\n");

  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  const char* paths[] = {"/api/kms/generate-data-key", "/api/kms/decrypt-data-key",
                         "/api/kms/pseudonymisation-key"};
  // Every call must be a POST with the bearer token, a JSON content type and the client-id header.
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(paths[i]);
    json::Value& r = requests[i];
    EXPECT_EQ(r["method"].as_string(), "POST");
    EXPECT_EQ(r["path"].as_string(), paths[i]);
    EXPECT_EQ(r["headers"]["authorization"].as_string(), "Bearer token-1");
    EXPECT_EQ(r["headers"]["content-type"].as_string(), "application/json");
    EXPECT_EQ(r["headers"]["client-id"].as_string(), "acme");
  }
  // Only the decrypt call has a body: a JSON object whose encryptedKey is the base64 wrapped key.
  // The other two calls send an empty body.
  EXPECT_EQ(requests[0]["body"].as_string(), "");
  EXPECT_EQ(requests[1]["body"].as_string(),
            "{\"encryptedKey\":\"" + protect::base64_encode(generated->encrypted_key) + "\"}");
  EXPECT_EQ(requests[2]["body"].as_string(), "");
  // Never a key on the console.
  EXPECT_EQ(out.find(protect::base64_encode(generated->plaintext_key.span())), std::string::npos);
}

TEST(KmsClient, RefusedStatusesGiveTheirTexts) {
  struct Case {
    const char* fault;
    std::string generate;
    std::string unwrap;
    std::string pseudonymisation;
  };
  // Each status is checked on all three calls. 401 and 403 give fixed texts. 404 has its own text
  // for generate and pseudonymisation, but for unwrap it falls to the generic decrypt error with
  // status line and body. Other statuses quote the status line and the body.
  const Case cases[] = {
      {"401", "KMS API: Unauthorized — ID token is missing or expired",
       "KMS API: Unauthorized — ID token is missing or expired",
       "Pseudonymisation key API: Unauthorized — ID token is missing or expired"},
      {"403", "KMS API: Forbidden — Client not permitted",
       "KMS API: Forbidden — Client not permitted",
       "Pseudonymisation key API: Forbidden — Client not permitted"},
      {"404", "KMS API: No KMS key configured for this client",
       "KMS API decrypt error 404 Not Found: {\"error\": \"fault 404\"}",
       "Pseudonymisation key API: No pseudonymisation key configured for this client"},
      {"500", "KMS API error 500 Internal Server Error: {\"error\": \"fault 500\"}",
       "KMS API decrypt error 500 Internal Server Error: {\"error\": \"fault 500\"}",
       "Pseudonymisation key API error 500 Internal Server Error: {\"error\": \"fault 500\"}"},
      // Redirects are answered as they are, never followed.
      {"redirect",
       "KMS API error 307 Temporary Redirect: ", "KMS API decrypt error 307 Temporary Redirect: ",
       "Pseudonymisation key API error 307 Temporary Redirect: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    KeyServicePeer peer({"--fault", c.fault});
    KmsClient client = client_for(peer.url());
    const std::pair<std::string (*)(const KmsClient&), std::string> calls[] = {
        {&generate_error, c.generate},
        {&unwrap_error, c.unwrap},
        {&pseudonymisation_error, c.pseudonymisation}};
    for (const auto& [call, expected] : calls) {
      Call got = failing_call([&] { return call(client); });
      EXPECT_EQ(got.error, expected);
      // Every refusal is also printed to stderr with a ❌ prefix.
      EXPECT_EQ(got.err, "❌ " + expected + "\n");
    }
    // Exactly three requests per peer: each call sends once and nothing is retried.
    EXPECT_EQ(peer.requests().size(), 3u);
  }

  // With an empty 403 body, the text after the dash stays empty.
  KeyServicePeer empty_body({"--fault", "403", "--fault-body", ""});
  EXPECT_EQ(generate_error(client_for(empty_body.url())), "KMS API: Forbidden — ");
}

TEST(KmsClient, GarbledRepliesGiveTheirTexts) {
  struct Case {
    const char* fault;
    std::string generate;
    std::string unwrap;
    std::string pseudonymisation;
  };
  // Expected texts are compared as prefixes, since for malformed JSON the decoder's message after
  // "error decoding response body: " is left open.
  const Case cases[] = {
      {"malformed-json",
       "Failed to parse KMS generate-data-key response: error decoding response body: ",
       "Failed to parse KMS decrypt response: error decoding response body: ",
       "Failed to parse pseudonymisation-key response: error decoding response body: "},
      {"missing-field",
       "Failed to parse KMS generate-data-key response: error decoding response body: missing "
       "field `keyId`",
       "Failed to parse KMS decrypt response: error decoding response body: missing field "
       "`plaintextKey`",
       "Failed to parse pseudonymisation-key response: error decoding response body: missing "
       "field `key`"},
      {"bad-base64", "Failed to decode plaintextKey: Invalid symbol 42, offset 3.",
       "Failed to decode decrypted key: Invalid symbol 42, offset 3.",
       "Failed to decode pseudonymisation key: Invalid symbol 42, offset 3."},
      {"short-key", "<success>", "<success>",
       "Pseudonymisation key must be 32 bytes (256-bit), got 31"},
      {"long-key", "<success>", "<success>",
       "Pseudonymisation key must be 32 bytes (256-bit), got 33"},
  };
  // Peers share their default master key, so this key unwraps at each.
  KeyServicePeer clean;
  testing::internal::CaptureStdout();
  // The wrapped key comes from a peer without faults, because several faults break generation
  // itself.
  auto wrapped = generate_data_key(client_for(clean.url()));
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(wrapped) << wrapped.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    KeyServicePeer peer({"--fault", c.fault});
    KmsClient client = client_for(peer.url());
    testing::internal::CaptureStdout();
    auto generated = generate_data_key(client);
    std::string generate = generated ? "<success>" : generated.error();
    auto unwrapped = decrypt_data_key(client, protect::base64_encode(wrapped->encrypted_key));
    std::string unwrap = unwrapped ? "<success>" : unwrapped.error();
    std::string pseudonymisation = pseudonymisation_error(client);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(generate.substr(0, c.generate.size()), c.generate) << generate;
    EXPECT_EQ(pseudonymisation.substr(0, c.pseudonymisation.size()), c.pseudonymisation)
        << pseudonymisation;
    // For these two faults the peer's data keys are 16 and 48 bytes. Generation and unwrapping
    // both succeed, and only the pseudonymisation call fails its 32-byte check.
    if (std::string(c.fault) == "short-key" || std::string(c.fault) == "long-key") {
      // Data keys of any length pass the client; the cipher judges them.
      ASSERT_TRUE(generated);
      ASSERT_TRUE(unwrapped);
      std::size_t size = std::string(c.fault) == "short-key" ? 16u : 48u;
      EXPECT_EQ(generated->plaintext_key.size(), size);
      EXPECT_EQ(unwrapped->size(), size);
    } else {
      EXPECT_EQ(unwrap.substr(0, c.unwrap.size()), c.unwrap) << unwrap;
    }
  }
}

// unwrap_data_key returns either the key or a failure. The failure's key_refused flag marks a key
// the service would not decrypt, as opposed to an auth, server or network failure.
TEST(KmsClient, UnwrapTellsARefusalFromAPassingFault) {
  KeyServicePeer peer;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto generated = generate_data_key(client_for(peer.url(), "acme"));
  ASSERT_TRUE(generated) << generated.error();
  std::string wrapped = protect::base64_encode(generated->encrypted_key);
  // Unwrapping under another client id draws a 400 that sets key_refused. An empty token draws a
  // 401, and both that and the forced 500 leave key_refused false.
  auto other_client = unwrap_data_key(client_for(peer.url(), "globex"), wrapped);
  auto expired = unwrap_data_key(client_for(peer.url(), "acme", ""), wrapped);
  KeyServicePeer broken({"--fault", "decrypt=500"});
  auto server_error = unwrap_data_key(client_for(broken.url()), wrapped);
  // Port 1 on loopback serves as the unreachable endpoint. Its failure text must start with the
  // reach-failure prefix and leaves key_refused false.
  auto unreachable = unwrap_data_key(client_for("http://127.0.0.1:1"), wrapped);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();

  ASSERT_FALSE(other_client.key);
  EXPECT_EQ(other_client.failure.text,
            "KMS API decrypt error 400 Bad Request: {\"error\": \"Unable to decrypt data key\"}");
  EXPECT_TRUE(other_client.failure.key_refused);
  ASSERT_FALSE(expired.key);
  EXPECT_EQ(expired.failure.text, "KMS API: Unauthorized — ID token is missing or expired");
  EXPECT_FALSE(expired.failure.key_refused);
  ASSERT_FALSE(server_error.key);
  EXPECT_FALSE(server_error.failure.key_refused);
  ASSERT_FALSE(unreachable.key);
  EXPECT_EQ(unreachable.failure.text.rfind("Failed to reach KMS decrypt API: ", 0), 0u)
      << unreachable.failure.text;
  EXPECT_FALSE(unreachable.failure.key_refused);
}

TEST(KmsClient, TimeLimitCutsOffASilentService) {
  KeyServicePeer peer({"--fault", "hang"});
  // Shortened limits, so the hanging peer is cut off and the whole call returns within 5 seconds
  // with a timeout text.
  set_time_limits({std::chrono::milliseconds(500), std::chrono::milliseconds(700)});
  auto started = std::chrono::steady_clock::now();
  testing::internal::CaptureStdout();
  std::string error = generate_error(client_for(peer.url()));
  testing::internal::GetCapturedStdout();
  auto waited = std::chrono::steady_clock::now() - started;
  // Restored right after the call, so later tests in this process run with the default limits.
  set_time_limits(default_time_limits);
  EXPECT_EQ(error.rfind("Failed to reach KMS proxy API: Operation timed out after ", 0), 0u)
      << error;
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(KmsClient, RequestsThatMustNotBeSent) {
  KeyServicePeer peer;
  struct Case {
    const char* name;
    KmsClient client;
    std::string error;
  };
  // Each case must be refused by the client before sending: plain http to a remote host, an
  // unparsable URL, a line break in the token, and a control character in the client id.
  const Case cases[] = {
      {"plain http to a remote host", client_for("http://keys.example.invalid"),
       "Failed to reach KMS proxy API: refusing to send credentials over plain http to "
       "keys.example.invalid; the key service must use https"},
      {"not a URL", client_for("not a url"), "Failed to reach KMS proxy API: invalid URL: "},
      {"line break in the token", client_for(peer.url(), "acme", "tok\r\nX-Injected: 1"),
       "Failed to reach KMS proxy API: invalid value for header Authorization"},
      {"control character in the client id", client_for(peer.url(), std::string("ac\x01me")),
       "Failed to reach KMS proxy API: invalid value for header client-id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    std::string error = generate_error(c.client);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
  }
  // The peer's empty log shows that no request went out for the two cases aimed at it.
  EXPECT_TRUE(peer.requests().empty());
}

TEST(KmsClient, EndpointTextAndClientHeaderAreUsedAsGiven) {
  KeyServicePeer peer;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // A trailing slash gives a double slash; the peer knows no such path.
  EXPECT_EQ(generate_error(client_for(peer.url() + "/")),
            "KMS API: No KMS key configured for this client");
  // An empty client id is still sent; no client id sends no header.
  (void)generate_error(client_for(peer.url(), std::string("")));
  (void)generate_error(client_for(peer.url(), std::nullopt));
  (void)generate_error(client_for(peer.url(), "acme", ""));
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();

  // Four requests arrive in call order: the doubled-slash path, an empty client id, no client id,
  // and an empty token.
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0]["path"].as_string(), "//api/kms/generate-data-key");
  ASSERT_NE(requests[1]["headers"].find("client-id"), nullptr);
  EXPECT_EQ(requests[1]["headers"]["client-id"].as_string(), "");
  EXPECT_EQ(requests[2]["headers"].find("client-id"), nullptr);
  // The peer answered the empty-token request with 401.
  EXPECT_EQ(requests[3]["status"].as_u64(), 401u);
}

}  // namespace
}  // namespace dv::keys
