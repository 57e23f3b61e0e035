// The key set-up of an encrypting export, and the local development key.
//
// setup_export_encryption gets the dataset's data key from the key service
// (unwrapping the dataset's wrapped key, or generating a new key when there
// is none or when the service definitively refuses the old one), combines
// it with the password key when a password hash is given, and makes the
// run's cipher. A passing fault (no answer, time-out, 5xx) fails instead of
// replacing the dataset's key, so earlier exports stay decryptable. Only
// when that stage fails and ALLOW_LOCAL_DEV_ENCRYPTION is exactly "true"
// does it fall back to LOCAL_DEV_ENCRYPTION_KEY, combined with the password
// key in the same way. Console lines go to standard output and show only
// whether inputs are present, never a key, hash or token.
//
// Failures: the local key's texts (below), or "AWS KMS encryption failed:
// {e}. To use local dev encryption for testing, set
// ALLOW_LOCAL_DEV_ENCRYPTION=true and LOCAL_DEV_ENCRYPTION_KEY to a
// base64-encoded 32-byte key." The result belongs to the export run; its
// cipher is shared read-only by the run's threads. Reads the configuration
// and the environment afresh on every call; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "appconfig/app_paths.h"
#include "core/result.h"
#include "model/keys.h"
#include "model/secret.h"
#include "protect/secret_bytes.h"
#include "protect/value_cipher.h"

namespace dv::keys {

struct ExportEncryption {
  protect::ValueCipher cipher;
  std::vector<std::uint8_t> wrapped_key;  // empty for the local development key
  std::string key_id;                     // empty when the dataset's key was unwrapped
  bool local_dev = false;
};

// What the export reports: the wrapped key as standard base64, the key id,
// encryption on, provider "local-dev" or "aws-kms".
EncryptionKeyInfo encryption_key_info(const ExportEncryption& encryption);

Result<ExportEncryption> setup_export_encryption(
    const config::AppPaths& paths, const std::optional<Secret>& id_token,
    const std::optional<std::string>& client_id, const std::optional<Secret>& password_hash,
    const std::optional<std::string>& encrypted_data_key);

inline constexpr std::string_view local_dev_key_id = "local-dev-key";

// True when ALLOW_LOCAL_DEV_ENCRYPTION is exactly "true".
bool local_dev_encryption_allowed();

struct LocalDevKey {
  protect::SecretBytes data_key;  // 32 bytes
  std::string key_id;             // local_dev_key_id
};

// LOCAL_DEV_ENCRYPTION_KEY as 32 bytes. Failures: "LOCAL_DEV_ENCRYPTION_KEY
// environment variable is required for local dev encryption. Set it to a
// base64-encoded 32-byte key.", "Failed to decode LOCAL_DEV_ENCRYPTION_KEY:
// {e}", "LOCAL_DEV_ENCRYPTION_KEY must be exactly 32 bytes (got {n} bytes)".
Result<LocalDevKey> load_local_dev_key();

// The key of a run: the data key XORed with the password key when a
// password hash is given, else a copy of the data key. Failure: "Failed to
// decode password hash: {e}".
Result<protect::SecretBytes> run_key(const protect::SecretBytes& data_key,
                                     const std::optional<Secret>& password_hash);

// The cipher made from run_key; a key that is not 32 bytes long gives
// "Key must be 32 bytes for AES-256".
Result<protect::ValueCipher> run_cipher(const protect::SecretBytes& data_key,
                                        const std::optional<Secret>& password_hash);

}  // namespace dv::keys
