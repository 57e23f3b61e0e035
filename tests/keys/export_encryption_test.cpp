/*
 * Tests setup_export_encryption, encryption_key_info, the hash key helpers and the key self-test
 * commands against KeyServicePeer instances, some started with faults. The setup helper runs
 * setup_export_encryption with captured output so tests can check both the result and the exact
 * printed lines. peer_key supplies plain and wrapped data keys for the existing-key paths. Ciphers
 * are checked with seals_with, so each test states the key bytes it expects, usually the data key
 * XOR the password bytes. Local development cases set environment variables through ScopedEnv, one
 * case at a time.
 */
#include "keys/export_encryption.h"

#include <gtest/gtest.h>

#include "keys/dataset_keys.h"
#include "keys/hash_keys.h"
#include "keys/kms_client.h"
#include "protect/base64.h"
#include "protect/hex.h"
#include "test_support.h"

namespace dv::keys {
namespace {

using test::ConfigDirs;
using test::KeyServicePeer;
using test::ScopedEnv;

// Base64 of 32 bytes of 0x5A; with no password, the local key cases expect a cipher that uses
// exactly these bytes.
const std::string local_key_text = protect::base64_encode(std::vector<std::uint8_t>(32, 0x5A));
// Every failure on the service path must end with this hint.
const std::string fallback_hint =
    ". To use local dev encryption for testing, set ALLOW_LOCAL_DEV_ENCRYPTION=true and "
    "LOCAL_DEV_ENCRYPTION_KEY to a base64-encoded 32-byte key.";

std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// Byte-wise XOR of two keys; the result has the length of the shorter one.
std::vector<std::uint8_t> xor_of(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::vector<std::uint8_t> out(std::min(a.size(), b.size()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

// With no client_id given, setup is expected to act for client acme with this token.
std::optional<Secret> token(const std::string& groups = R"(["Acme-Users"])") {
  return Secret(test::token_with_groups(groups));
}

// True when `cipher` seals with exactly `key`: a value it encrypts opens
// under a cipher made from `key` alone.
bool seals_with(const protect::ValueCipher& cipher, std::span<const std::uint8_t> key) {
  auto expected = protect::aes_gcm_cipher(key);
  if (!expected) return false;
  // Any fixed text works, as long as the same text is sealed and then checked after opening.
  auto sealed = protect::aes_gcm_encrypt(cipher, "9434765919");
  if (!sealed) return false;
  auto opened = protect::aes_gcm_decrypt(*expected, *sealed);
  return opened && *opened == "9434765919";
}

struct Captured {
  std::string out;
  Result<ExportEncryption> result;
};

// Only a given password hash becomes a Secret; stderr is captured and dropped, and stdout is
// returned with the result.
Captured setup(const ConfigDirs& dirs, std::optional<Secret> id_token,
               std::optional<std::string> password_hash = std::nullopt,
               std::optional<std::string> encrypted_data_key = std::nullopt,
               std::optional<std::string> client_id = std::nullopt) {
  config::AppPaths paths(dirs.resource_dir());
  std::optional<Secret> password;
  if (password_hash) password = Secret(*password_hash);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto result = setup_export_encryption(paths, id_token, client_id, password, encrypted_data_key);
  testing::internal::GetCapturedStderr();
  return {testing::internal::GetCapturedStdout(), std::move(result)};
}

// A data key the peer made, with its wrapped form as base64.
struct PeerKey {
  protect::SecretBytes plain;
  std::string wrapped;
};

// client chooses whose key the peer makes, so a globex key gives an existing key that the acme
// client cannot unwrap.
PeerKey peer_key(const KeyServicePeer& peer, const std::string& client = "acme") {
  testing::internal::CaptureStdout();
  auto generated = generate_data_key(KmsClient{KmsCredentials{Secret("t"), peer.url(), client}});
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(generated);
  return {std::move(generated->plaintext_key), protect::base64_encode(generated->encrypted_key)};
}

TEST(ExportEncryption, KeyServicePaths) {
  KeyServicePeer peer;
  ConfigDirs dirs(peer.url());
  ScopedEnv no_fallback("ALLOW_LOCAL_DEV_ENCRYPTION", std::nullopt);
  // Both keys are made before seen is set, so their generate requests are not counted against any
  // step.
  PeerKey existing = peer_key(peer);
  PeerKey foreign = peer_key(peer, "globex");
  std::size_t seen = peer.requests().size();

  {
    SCOPED_TRACE("no existing key: a new one is generated");
    auto got = setup(dirs, token());
    ASSERT_TRUE(got.result) << got.result.error();
    // A newly generated key reports the peer's key id; an unwrapped existing key reports an empty
    // one, as the next step checks.
    EXPECT_EQ(got.result->key_id, "peer-kms-key/acme");
    EXPECT_FALSE(got.result->local_dev);
    EncryptionKeyInfo info = encryption_key_info(*got.result);
    EXPECT_EQ(info.provider, "aws-kms");
    EXPECT_TRUE(info.encryption_enabled);
    // The base64 text in the info must decode to the same wrapped bytes the result holds.
    EXPECT_EQ(protect::base64_decode(info.encrypted_key_base64).value(), got.result->wrapped_key);
    // The full output is compared, so the order of printed steps is fixed: config load, generate
    // request, then completion, with no password line about combining keys.
    EXPECT_EQ(got.out,
              "🔐 Setting up encryption...\n"
              "🔑 Password hash provided: NO\n"
              "🔑 Encrypted data key provided: NO\n"
              "Loaded bundled config from: \"" +
                  (dirs.resource_dir() / "config.json").string() +
                  "\"\n"
                  "🔑 Generating new dataset encryption key\n"
                  "🔑 Requesting data key from KMS proxy: " +
                  peer.url() +
                  "/api/kms/generate-data-key\n"
                  "✅ Data key received from KMS proxy (key: peer-kms-key/acme)\n"
                  "🔑 Using KMS key only for encryption\n"
                  "✅ AWS KMS encryption setup complete\n");
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), seen + 1);
    EXPECT_EQ(requests.back()["headers"]["client-id"].as_string(), "acme");
    seen = requests.size();
  }
  {
    SCOPED_TRACE("existing key unwrapped, with a 64-digit password key used as it is");
    std::vector<std::uint8_t> password(32);
    // Password bytes 0, 7, 14, ... 217 are mostly non-zero, so data key XOR password differs from
    // the data key alone.
    for (std::size_t i = 0; i < 32; ++i) password[i] = static_cast<std::uint8_t>(i * 7);
    auto got = setup(dirs, token(), protect::hex_lower(password), existing.wrapped);
    ASSERT_TRUE(got.result) << got.result.error();
    EXPECT_EQ(encryption_key_info(*got.result).encrypted_key_base64, existing.wrapped);
    EXPECT_EQ(got.result->key_id, "");
    // The cipher must use data key XOR password bytes, not either key by itself.
    EXPECT_TRUE(seals_with(got.result->cipher, xor_of(existing.plain.span(), password)));
    EXPECT_NE(
        got.out.find("🔑 Combining KMS key with password-derived key for dual-key encryption\n"),
        std::string::npos);
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), seen + 1);
    EXPECT_EQ(requests.back()["path"].as_string(), "/api/kms/decrypt-data-key");
    seen = requests.size();
  }
  {
    SCOPED_TRACE("a key the service refuses is replaced by a new one");
    // The key was wrapped for globex, so the unwrap as acme is refused with status 400 and setup
    // generates a replacement.
    auto got = setup(dirs, token(), std::nullopt, foreign.wrapped);
    ASSERT_TRUE(got.result) << got.result.error();
    EXPECT_EQ(got.result->key_id, "peer-kms-key/acme");
    EXPECT_NE(encryption_key_info(*got.result).encrypted_key_base64, foreign.wrapped);
    EXPECT_NE(
        got.out.find("⚠️  Failed to decrypt existing dataset encryption key: KMS API decrypt "
                     "error 400 Bad Request: {\"error\": \"Unable to decrypt data key\"}\n"
                     "📝 This can happen when the dataset was encrypted with a different KMS "
                     "key\n🔑 Generating a new dataset encryption key with current KMS key...\n"),
        std::string::npos)
        << got.out;
    auto requests = peer.requests();
    // Two requests: the refused unwrap, then the generation.
    ASSERT_EQ(requests.size(), seen + 2);
    EXPECT_EQ(requests.back()["path"].as_string(), "/api/kms/generate-data-key");
    seen = requests.size();
  }
  {
    SCOPED_TRACE("password hashes of other lengths go through SHA-256; bad ones fail");
    // Each pair holds a hash and what to expect: a hex digest to XOR with the data key, an empty
    // text meaning only success is checked, or an error message.
    const std::pair<std::string, std::string> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {std::string(62, 'a'), ""},
        {"zz", "Failed to decode password hash: Invalid character 'z' at position 0"},
    };
    for (const auto& [hash, expected] : cases) {
      SCOPED_TRACE(hash);
      auto got = setup(dirs, token(), hash, existing.wrapped);
      if (expected.starts_with("Failed")) {
        ASSERT_FALSE(got.result);
        // Setup errors carry the service-path prefix and end with the local fallback hint.
        EXPECT_EQ(got.result.error(), "AWS KMS encryption failed: " + expected + fallback_hint);
      } else {
        ASSERT_TRUE(got.result) << got.result.error();
        if (!expected.empty()) {
          auto digest = protect::hex_decode(expected);
          EXPECT_TRUE(
              seals_with(got.result->cipher, xor_of(existing.plain.span(), digest->span())));
        }
      }
    }
  }
}

// Unwrap faults other than a refusal must fail setup rather than replace the dataset key with a
// new one.
TEST(ExportEncryption, PassingFaultsKeepTheDatasetKey) {
  KeyServicePeer good;
  PeerKey existing = peer_key(good);
  ScopedEnv no_fallback("ALLOW_LOCAL_DEV_ENCRYPTION", std::nullopt);
  for (const char* fault : {"decrypt=500", "decrypt=401", "decrypt=malformed-json"}) {
    SCOPED_TRACE(fault);
    // Each fault gets its own peer, so its request log holds only this setup's calls.
    KeyServicePeer peer({"--fault", fault});
    ConfigDirs dirs(peer.url());
    auto got = setup(dirs, token(), std::nullopt, existing.wrapped);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error().rfind("AWS KMS encryption failed: ", 0), 0u);
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 1u) << "no new key may be generated";
    EXPECT_EQ(requests[0]["path"].as_string(), "/api/kms/decrypt-data-key");
  }
  {
    // The body returned with the 500 fault is passed into the error text unchanged.
    KeyServicePeer peer({"--fault", "decrypt=500"});
    ConfigDirs dirs(peer.url());
    auto got = setup(dirs, token(), std::nullopt, existing.wrapped);
    EXPECT_EQ(got.result.error(),
              "AWS KMS encryption failed: KMS API decrypt error 500 Internal Server Error: "
              "{\"error\": \"fault 500\"}" +
                  fallback_hint);
  }
}

// A short data key fails with the cipher's length error; a long one, combined with a 64-digit
// password hash, still sets up.
TEST(ExportEncryption, DataKeyLengthIsJudgedByTheCipher) {
  ScopedEnv no_fallback("ALLOW_LOCAL_DEV_ENCRYPTION", std::nullopt);
  {
    KeyServicePeer peer({"--fault", "short-key"});
    ConfigDirs dirs(peer.url());
    auto got = setup(dirs, token());
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.result.error(),
              "AWS KMS encryption failed: Key must be 32 bytes for AES-256" + fallback_hint);
  }
  {
    KeyServicePeer peer({"--fault", "long-key"});
    ConfigDirs dirs(peer.url());
    auto got = setup(dirs, token(), std::string(64, '0'));
    ASSERT_TRUE(got.result) << got.result.error();
  }
}

// Only the exact text true in ALLOW_LOCAL_DEV_ENCRYPTION enables the local key; other spellings
// leave setup on the service path, which fails for lack of a token.
TEST(ExportEncryption, LocalDevelopmentKey) {
  ConfigDirs dirs(std::nullopt);
  struct Case {
    const char* name;
    std::optional<std::string> allow;
    std::optional<std::string> key;
    std::optional<std::string> password_hash;
    std::string error;  // empty: the local key is used
  };
  const std::string no_token =
      "AWS KMS encryption failed: KMS id_token required for encryption "
      "but not provided" +
      fallback_hint;
  const Case cases[] = {
      {"unset", std::nullopt, local_key_text, std::nullopt, no_token},
      {"TRUE", "TRUE", local_key_text, std::nullopt, no_token},
      {"1", "1", local_key_text, std::nullopt, no_token},
      {"blank before", " true", local_key_text, std::nullopt, no_token},
      {"allowed", "true", local_key_text, std::nullopt, ""},
      {"allowed, with a password", "true", local_key_text, std::string(64, 'f'), ""},
      {"no key", "true", std::nullopt, std::nullopt,
       "LOCAL_DEV_ENCRYPTION_KEY environment variable is required for local dev encryption. Set "
       "it to a base64-encoded 32-byte key."},
      {"key not base64", "true", "abc", std::nullopt,
       "Failed to decode LOCAL_DEV_ENCRYPTION_KEY: Invalid padding"},
      {"key of 16 bytes", "true", protect::base64_encode(std::vector<std::uint8_t>(16, 1)),
       std::nullopt, "LOCAL_DEV_ENCRYPTION_KEY must be exactly 32 bytes (got 16 bytes)"},
      {"bad password hash", "true", local_key_text, "xyz",
       "Failed to decode password hash: Odd number of digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv allow("ALLOW_LOCAL_DEV_ENCRYPTION", c.allow);
    ScopedEnv key("LOCAL_DEV_ENCRYPTION_KEY", c.key);
    // No token is passed, so the service path always fails and the local key settings decide the
    // outcome.
    auto got = setup(dirs, std::nullopt, c.password_hash);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.result);
      EXPECT_EQ(got.result.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got.result) << got.result.error();
    EncryptionKeyInfo info = encryption_key_info(*got.result);
    EXPECT_EQ(info.provider, "local-dev");
    EXPECT_EQ(info.key_id, "local-dev-key");
    // A local export has no wrapped key to record.
    EXPECT_EQ(info.encrypted_key_base64, "");
    // The password still protects a local export (0x5A XOR 0xFF).
    std::vector<std::uint8_t> expected(32, c.password_hash ? 0xA5 : 0x5A);
    EXPECT_TRUE(seals_with(got.result->cipher, expected));
    EXPECT_NE(
        got.out.find("⚠️ AWS KMS unavailable (KMS id_token required for encryption but not "
                     "provided), falling back to local dev encryption\n"),
        std::string::npos);
    EXPECT_NE(got.out.find("✅ Local dev encryption setup complete (WARNING: for development "
                           "only!)\n"),
              std::string::npos);
    // The local key text must never be printed.
    EXPECT_EQ(got.out.find(local_key_text), std::string::npos);
  }
}

// A 32-byte caller key is returned as given, no key is returned when none is needed, and a short
// or missing key is replaced by fresh random bytes on each call.
TEST(HashKeys, AnonymisationKeyIsTheCallersOrFresh) {
  ConfigDirs dirs(std::nullopt);
  config::AppPaths paths(dirs.resource_dir());
  std::vector<std::uint8_t> given(32, 9);
  std::vector<std::uint8_t> short_key(16, 9);
  auto bytes = [&](std::optional<std::span<const std::uint8_t>> key, bool needed) {
    auto r = prepare_hash_key_bytes(paths, std::nullopt, std::nullopt, key, false, needed);
    EXPECT_TRUE(r);
    // With the fifth argument false no pseudonymisation key is fetched, so no service is involved.
    EXPECT_FALSE(r->pseudonymisation_key);
    return std::move(r->anonymisation_key);
  };
  EXPECT_EQ(bytes_of(bytes(given, true)->span()), given);
  EXPECT_FALSE(bytes(given, false));
  for (auto key : {std::optional<std::span<const std::uint8_t>>(short_key),
                   std::optional<std::span<const std::uint8_t>>()}) {
    auto first = bytes(key, true);
    auto second = bytes(key, true);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 32u);
    // Two calls giving different bytes show the key is generated anew, not derived from the short
    // input.
    EXPECT_NE(bytes_of(first->span()), bytes_of(second->span()));
  }
}

// The service gives repeated calls for one client the same key and gives another client a
// different one.
TEST(HashKeys, PseudonymisationKeyFromTheService) {
  KeyServicePeer peer;
  ConfigDirs dirs(peer.url());
  config::AppPaths paths(dirs.resource_dir());
  testing::internal::CaptureStdout();
  auto acme = prepare_hash_key_bytes(paths, token(), std::nullopt, std::nullopt, true, false);
  auto again = prepare_hash_key_bytes(paths, token(), std::nullopt, std::nullopt, true, false);
  auto globex = prepare_hash_key_bytes(paths, token(), "globex", std::nullopt, true, false);
  auto no_token =
      prepare_hash_key_bytes(paths, std::nullopt, std::nullopt, std::nullopt, true, false);
  auto keyed = prepare_hash_keys(paths, token(), std::nullopt, std::nullopt, true, true);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(acme && again && globex && keyed);
  EXPECT_EQ(bytes_of(acme->pseudonymisation_key->span()),
            bytes_of(again->pseudonymisation_key->span()));
  EXPECT_NE(bytes_of(acme->pseudonymisation_key->span()),
            bytes_of(globex->pseudonymisation_key->span()));
  EXPECT_TRUE(keyed->pseudonymisation_key && keyed->anonymisation_key);
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error(), "id_token required to fetch the pseudonymisation key");
  // Four requests come from acme, again, globex and keyed; the call without a token fails before
  // reaching the service.
  EXPECT_EQ(peer.requests().size(), 4u);

  ConfigDirs no_api(std::nullopt);
  auto missing =
      fetch_pseudonymisation_key(config::AppPaths(no_api.resource_dir()), token(), std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "kmsEndpoint not configured in config.json api section");
  // An empty endpoint string counts as not configured.
  ConfigDirs empty_endpoint(std::string(""));
  missing = fetch_pseudonymisation_key(config::AppPaths(empty_endpoint.resource_dir()), token(),
                                       std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "kmsEndpoint not configured in config.json api section");
}

// Without stored credentials the command fails after its first printed line, before any request;
// the self test with explicit credentials encrypts and decrypts through the peer.
TEST(DatasetKeyCommands, TestKmsEncryptionNeverReachesTheService) {
  testing::internal::CaptureStdout();
  auto answer = test_kms_encryption();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "🔐 Testing KMS encryption setup...\n");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "Failed to generate data key: KMS credentials not set. Please authenticate first.");

  KeyServicePeer peer;
  testing::internal::CaptureStdout();
  auto self_test =
      kms_encryption_self_test(KmsClient{KmsCredentials{Secret("t"), peer.url(), "acme"}});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(self_test) << self_test.error();
  EXPECT_EQ(*self_test,
            "✅ KMS encryption test successful!\nKey ID: peer-kms-key/acme\nTest data encrypted "
            "and decrypted successfully\nEncrypted data length: 92 characters");
}

}  // namespace
}  // namespace dv::keys
