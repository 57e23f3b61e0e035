// The dataset key commands: generate_dataset_key makes a new data key at
// the key service and answers its wrapped form as standard base64 text (the
// plain key is dropped at once); test_kms_encryption is a diagnostic that
// holds no credentials, so it always answers "Failed to generate data key:
// KMS credentials not set. Please authenticate first." without reading the
// configuration or reaching the service.
//
// generate_dataset_key prints its progress to standard output and, on
// standard error, whether a token was given ("   Has ID token: true") and
// "❌ Dataset key generation failed: {e}" on failure; it fails with
// "kmsEndpoint not configured in config.json api section" or the key
// service's text unchanged. Stateless and thread-safe.
#pragma once

#include <optional>
#include <string>

#include "appconfig/app_paths.h"
#include "core/result.h"
#include "keys/kms_client.h"
#include "model/secret.h"

namespace dv::keys {

Result<std::string> generate_dataset_key(const config::AppPaths& paths, const Secret& id_token,
                                         const std::optional<std::string>& client_id);

Result<std::string> test_kms_encryption();

// The encrypt-and-decrypt check test_kms_encryption runs with a client:
// generates a data key, seals and opens a fixed text with it, and answers
// a summary naming the key id. Failures: "Failed to generate data key: {e}",
// "Failed to create AES encryption: {e}", "Failed to encrypt test data: {e}",
// "Failed to decrypt test data: {e}", "Encryption/decryption test failed:
// data mismatch".
Result<std::string> kms_encryption_self_test(const KmsClient& client);

}  // namespace dv::keys
