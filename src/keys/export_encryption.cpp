/*
 * Builds the cipher of an encrypting export. setup_export_encryption first runs key_service_stage,
 * which either unwraps the dataset's wrapped key through a KmsClient or generates a new data key.
 * That stage passes the data key and the optional password hash to run_cipher, which XORs in the
 * password key through run_key and makes the AES-GCM cipher. When the stage fails, the key from
 * load_local_dev_key is used instead, but only if local_dev_encryption_allowed reads
 * ALLOW_LOCAL_DEV_ENCRYPTION as exactly "true". Environment variables are read through env_text on
 * each call, so nothing is kept between calls.
 */
#include "keys/export_encryption.h"

#include <openssl/crypto.h>

#include <cstdlib>

#include "appconfig/endpoints.h"
#include "keys/client_id.h"
#include "keys/console.h"
#include "keys/kms_client.h"
#include "protect/base64.h"
#include "protect/password_key.h"
#include "protect/utf8.h"

namespace dv::keys {
namespace {

// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  // A variable that is unset and one that is set but not valid UTF-8 both give nullopt, so a flag
  // holding invalid bytes counts as unset.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!protect::validate_utf8(text)) return std::nullopt;
  return text;
}

// Fails at once when there is no id token or no configured endpoint. With a wrapped key, a
// successful unwrap keeps the dataset key and leaves key_id empty. A failure with key_refused set
// falls through to generating a new key, and any other failure ends the stage.
Result<ExportEncryption> key_service_stage(const config::AppPaths& paths,
                                           const std::optional<Secret>& id_token,
                                           const std::optional<std::string>& client_id,
                                           const std::optional<Secret>& password_hash,
                                           const std::optional<std::string>& encrypted_data_key) {
  if (!id_token) return fail("KMS id_token required for encryption but not provided");
  auto endpoint = config::kms_endpoint(paths);
  if (!endpoint) return endpoint.take_error();
  KmsClient client{
      KmsCredentials{*id_token, *endpoint, resolve_client_id(client_id, id_token->reveal())}};

  std::optional<protect::SecretBytes> data_key;
  std::vector<std::uint8_t> wrapped_key;
  std::string key_id;
  if (encrypted_data_key) {
    print_out("🔑 Attempting to use existing dataset encryption key");
    auto unwrapped = unwrap_data_key(client, *encrypted_data_key);
    if (unwrapped.key) {
      print_out("✅ Successfully decrypted existing dataset encryption key");
      // The wrapped key that encryption_key_info later reports is the caller's own base64 text
      // decoded here, so a successful unwrap reports the same bytes back.
      auto decoded = protect::base64_decode(*encrypted_data_key);
      if (!decoded) return fail_step("Failed to decode encrypted key", decoded.error());
      data_key = std::move(*unwrapped.key);
      wrapped_key = std::move(*decoded);
    } else {
      print_out("⚠️  Failed to decrypt existing dataset encryption key: " +
                unwrapped.failure.text);
      // Only a definite refusal of this key justifies a new one: after a
      // passing fault the old key is still the dataset's, and replacing it
      // would strand every earlier export.
      if (!unwrapped.failure.key_refused) return fail(std::move(unwrapped.failure.text));
      print_out("📝 This can happen when the dataset was encrypted with a different KMS key");
      print_out("🔑 Generating a new dataset encryption key with current KMS key...");
    }
  } else {
    print_out("🔑 Generating new dataset encryption key");
  }
  // There is still no key here in two cases: no wrapped key was given, or the service refused the
  // old one. The new wrapped key and key id then replace any earlier values.
  if (!data_key) {
    auto generated = generate_data_key(client);
    if (!generated) return generated.take_error();
    data_key = std::move(generated->plaintext_key);
    wrapped_key = std::move(generated->encrypted_key);
    key_id = std::move(generated->key_id);
  }

  if (password_hash) {
    print_out("🔑 Combining KMS key with password-derived key for dual-key encryption");
  } else {
    print_out("🔑 Using KMS key only for encryption");
  }
  auto cipher = run_cipher(*data_key, password_hash);
  if (!cipher) return cipher.take_error();
  return ExportEncryption{std::move(*cipher), std::move(wrapped_key), std::move(key_id), false};
}

}  // namespace

EncryptionKeyInfo encryption_key_info(const ExportEncryption& encryption) {
  return EncryptionKeyInfo{protect::base64_encode(encryption.wrapped_key), encryption.key_id, true,
                           encryption.local_dev ? "local-dev" : "aws-kms"};
}

// Any other spelling, such as "True" or "1", leaves the fallback off.
bool local_dev_encryption_allowed() {
  auto value = env_text("ALLOW_LOCAL_DEV_ENCRYPTION");
  return value && *value == "true";
}

Result<LocalDevKey> load_local_dev_key() {
  auto text = env_text("LOCAL_DEV_ENCRYPTION_KEY");
  if (!text) {
    return fail(
        "LOCAL_DEV_ENCRYPTION_KEY environment variable is required for local dev encryption. Set "
        "it to a base64-encoded 32-byte key.");
  }
  std::vector<std::uint8_t> bytes;
  // The decoded bytes are copied into the wiped holder. The scratch vector and the environment
  // copy are both cleansed before the decode result is checked, so no plaintext copy survives a
  // failing return either.
  auto decoded = protect::base64_decode_into(*text, bytes);
  protect::SecretBytes key(bytes);
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  OPENSSL_cleanse(text->data(), text->size());
  if (!decoded) return fail_step("Failed to decode LOCAL_DEV_ENCRYPTION_KEY", decoded.error());
  // For example, a base64 text that decodes to 24 bytes fails with "got 24 bytes".
  if (key.size() != protect::aes_key_bytes) {
    return fail("LOCAL_DEV_ENCRYPTION_KEY must be exactly 32 bytes (got " +
                std::to_string(key.size()) + " bytes)");
  }
  return LocalDevKey{std::move(key), std::string(local_dev_key_id)};
}

Result<protect::SecretBytes> run_key(const protect::SecretBytes& data_key,
                                     const std::optional<Secret>& password_hash) {
  // Without a password hash the run key is a clone, so the caller's data key is never modified.
  // With a hash, the hash is turned into a key and XORed with the data key.
  if (!password_hash) return data_key.clone();
  auto password_key = protect::key_from_password_hash(password_hash->reveal());
  if (!password_key) return password_key.take_error();
  return protect::xor_keys(data_key.span(), password_key->span());
}

Result<protect::ValueCipher> run_cipher(const protect::SecretBytes& data_key,
                                        const std::optional<Secret>& password_hash) {
  // A failure of run_key is passed on before any cipher is made, and aes_gcm_cipher rejects a run
  // key that is not 32 bytes.
  auto key = run_key(data_key, password_hash);
  if (!key) return key.take_error();
  return protect::aes_gcm_cipher(key->span());
}

Result<ExportEncryption> setup_export_encryption(
    const config::AppPaths& paths, const std::optional<Secret>& id_token,
    const std::optional<std::string>& client_id, const std::optional<Secret>& password_hash,
    const std::optional<std::string>& encrypted_data_key) {
  print_out("🔐 Setting up encryption...");
  // Only whether the hash and the wrapped key are present is printed, never their text.
  print_out(std::string("🔑 Password hash provided: ") + (password_hash ? "YES" : "NO"));
  print_out(std::string("🔑 Encrypted data key provided: ") + (encrypted_data_key ? "YES" : "NO"));

  auto stage = key_service_stage(paths, id_token, client_id, password_hash, encrypted_data_key);
  if (stage) {
    print_out("✅ AWS KMS encryption setup complete");
    return stage;
  }
  // Every stage failure reaches this point, including a missing token, a missing endpoint or a
  // passing fault during unwrap. Without the flag, the stage's error is returned wrapped in a hint
  // about local dev set-up.
  if (!local_dev_encryption_allowed()) {
    return fail("AWS KMS encryption failed: " + stage.error() +
                ". To use local dev encryption for testing, set ALLOW_LOCAL_DEV_ENCRYPTION=true "
                "and LOCAL_DEV_ENCRYPTION_KEY to a base64-encoded 32-byte key.");
  }
  print_out("⚠️ AWS KMS unavailable (" + stage.error() +
            "), falling back to local dev encryption");
  auto local = load_local_dev_key();
  if (!local) return local.take_error();
  // The password protects a local export just as it does a service one.
  if (password_hash) print_out("🔑 Combining local dev key with password-derived key");
  auto cipher = run_cipher(local->data_key, password_hash);
  if (!cipher) return cipher.take_error();
  print_out("✅ Local dev encryption setup complete (WARNING: for development only!)");
  // A local export has no wrapped key to report and is marked local_dev, which makes
  // encryption_key_info name the provider "local-dev".
  return ExportEncryption{std::move(*cipher), {}, std::move(local->key_id), true};
}

}  // namespace dv::keys
