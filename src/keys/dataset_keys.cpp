/*
 * Runs the data-key operations against the key service through KmsClient. One generates a wrapped
 * dataset key from a caller's token; the other is a self-test that seals and opens a fixed text
 * with a fresh key. Progress goes to the console through print_out and print_err.
 */
#include "keys/dataset_keys.h"

#include "appconfig/endpoints.h"
#include "keys/client_id.h"
#include "keys/console.h"
#include "protect/base64.h"
#include "protect/value_cipher.h"

namespace dv::keys {

Result<std::string> generate_dataset_key(const config::AppPaths& paths, const Secret& id_token,
                                         const std::optional<std::string>& client_id) {
  print_out("🔑 Generating dataset encryption key via KMS proxy");
  print_err(std::string("   Has ID token: ") + (id_token.empty() ? "false" : "true"));
  // The endpoint is read before the token is inspected, so a missing configuration fails ahead of
  // any client-id work.
  auto endpoint = config::kms_endpoint(paths);
  if (!endpoint) return endpoint.take_error();
  std::optional<std::string> client = resolve_client_id(client_id, id_token.reveal());
  print_out("🔑 Generating dataset encryption key via KMS proxy");

  KmsClient kms{KmsCredentials{id_token, *endpoint, std::move(client)}};
  auto generated = generate_data_key(kms);
  if (!generated) {
    print_err("❌ Dataset key generation failed: " + generated.error());
    return generated.take_error();
  }
  // Only the wrapped key leaves this function, as base64; the plain key in `generated` is not
  // used.
  std::string wrapped = protect::base64_encode(generated->encrypted_key);
  print_out("✅ Generated dataset encryption key");
  print_out("✅ Dataset encryption key generated successfully");
  return wrapped;
}

Result<std::string> kms_encryption_self_test(const KmsClient& client) {
  constexpr std::string_view sample = "Hello, World! This is a test encryption.";
  auto generated = generate_data_key(client);
  if (!generated) return fail_step("Failed to generate data key", generated.error());
  // The same cipher seals and opens the sample, so a match shows the key round-trips. The reported
  // length is that of the sealed text.
  auto cipher = protect::aes_gcm_cipher(generated->plaintext_key.span());
  if (!cipher) return fail_step("Failed to create AES encryption", cipher.error());
  auto sealed = protect::aes_gcm_encrypt(*cipher, sample);
  if (!sealed) return fail_step("Failed to encrypt test data", sealed.error());
  auto opened = protect::aes_gcm_decrypt(*cipher, *sealed);
  if (!opened) return fail_step("Failed to decrypt test data", opened.error());
  if (*opened != sample) return fail("Encryption/decryption test failed: data mismatch");
  return "✅ KMS encryption test successful!\nKey ID: " + generated->key_id +
         "\nTest data encrypted and decrypted successfully\nEncrypted data length: " +
         std::to_string(sealed->size()) + " characters";
}

Result<std::string> test_kms_encryption() {
  print_out("🔐 Testing KMS encryption setup...");
  // The command is given no token, so the check stops at the client.
  return kms_encryption_self_test(KmsClient{});
}

}  // namespace dv::keys
