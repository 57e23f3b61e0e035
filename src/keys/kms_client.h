// The key-service client: new dataset data keys, unwrapping a dataset's
// wrapped key, and the organisation's pseudonymisation key.
//
// Each request is one POST to the configured base address followed by its
// path ("/api/kms/generate-data-key", "/api/kms/decrypt-data-key",
// "/api/kms/pseudonymisation-key"), carrying the identity token as a Bearer
// token and the client id in "client-id" when one is known. A client holds
// only its credentials: every call builds its own HTTP client and drops it
// (see http_exchange.h for transport rules and time limits). A client without
// credentials refuses every call before anything is printed or sent.
//
// Console: the request lines and "✅" lines go to standard output; a refused
// status prints "❌ {message}" to standard error. Only the service's key id
// is ever shown; keys and tokens never are. Failures are the texts of each
// call (below). Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/secret.h"
#include "protect/secret_bytes.h"

namespace dv::keys {

struct KmsCredentials {
  Secret id_token;
  std::string kms_endpoint;
  // Sent as "client-id" when present, also when empty.
  std::optional<std::string> client_id;
};

struct KmsClient {
  std::optional<KmsCredentials> credentials;
};

inline constexpr std::string_view credentials_missing =
    "KMS credentials not set. Please authenticate first.";

struct GeneratedDataKey {
  protect::SecretBytes plaintext_key;       // whatever length the service sent
  std::vector<std::uint8_t> encrypted_key;  // the wrapped form the dataset keeps
  std::string key_id;
};

// Failures: credentials_missing, "Failed to reach KMS proxy API: {e}",
// "Failed to parse KMS generate-data-key response: {e}", the status texts
// ("KMS API: Unauthorized — ID token is missing or expired", "KMS API:
// Forbidden — {body}", "KMS API: No KMS key configured for this client",
// "KMS API error {status}: {body}"), "Failed to decode plaintextKey: {e}",
// "Failed to decode encryptedKey: {e}".
Result<GeneratedDataKey> generate_data_key(const KmsClient& client);

// A failed unwrap, telling apart the service answering that it cannot
// unwrap this key (a 4xx other than 401, 407, 408 and 429) from every
// passing fault (no answer, time-out, 5xx, a garbled reply).
struct UnwrapFailure {
  std::string text;
  bool key_refused = false;
};

struct UnwrapOutcome {
  std::optional<protect::SecretBytes> key;  // set on success
  UnwrapFailure failure;                    // set otherwise
};

// Unwraps `encrypted_key` (sent as given, unchecked). Failures:
// credentials_missing, "Failed to reach KMS decrypt API: {e}", "Failed to
// parse KMS decrypt response: {e}", the 401 and 403 texts above, "KMS API
// decrypt error {status}: {body}", "Failed to decode decrypted key: {e}".
UnwrapOutcome unwrap_data_key(const KmsClient& client, std::string_view encrypted_key);
Result<protect::SecretBytes> decrypt_data_key(const KmsClient& client,
                                              std::string_view encrypted_key);

// Exactly 32 bytes. Failures: credentials_missing, "Failed to reach
// pseudonymisation-key API: {e}", "Failed to parse pseudonymisation-key
// response: {e}", "Pseudonymisation key API: ..." status texts, and those of
// decode_pseudonymisation_key.
Result<protect::SecretBytes> request_pseudonymisation_key(const KmsClient& client);

// Trims Unicode white space and decodes standard base64 into exactly 32
// bytes. Failures: "Failed to decode pseudonymisation key: {e}",
// "Pseudonymisation key must be 32 bytes (256-bit), got {n}".
Result<protect::SecretBytes> decode_pseudonymisation_key(std::string_view key);

}  // namespace dv::keys
