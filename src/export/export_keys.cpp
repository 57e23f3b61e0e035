/*
 * Carries out the two key steps: the encryption set-up, skipped entirely when not needed, and the
 * hash keys, whose optional given anonymisation key is hex-decoded here before the key module
 * prepares both keys.
 */
#include "export/export_keys.h"

#include "keys/hash_keys.h"
#include "protect/hex.h"

namespace dv::exports {

Result<RunEncryption> set_up_run_encryption(const config::AppPaths& paths, const KeyInputs& inputs,
                                            bool needed) {
  RunEncryption run;
  // Both members stay empty, so cipher() yields nullptr and the run writes without encryption.
  if (!needed) return run;
  auto encryption = keys::setup_export_encryption(paths, inputs.id_token, inputs.client_id,
                                                  inputs.password_hash, inputs.encrypted_data_key);
  if (!encryption) return encryption.take_error();
  // The key information is read while `*encryption` is still intact, before it is moved into the
  // run.
  run.key_info = keys::encryption_key_info(*encryption);
  run.encryption.emplace(std::move(*encryption));
  return run;
}

Result<protect::HashKeys> obtain_hash_keys(const config::AppPaths& paths, const KeyInputs& inputs,
                                           bool wants_pseudonymisation_key,
                                           bool wants_anonymisation_key) {
  // A key text that is not hexadecimal counts as no key: the run then hashes
  // with a fresh one rather than failing.
  std::optional<protect::SecretBytes> given;
  if (inputs.anonymise_key) {
    if (auto decoded = protect::hex_decode(inputs.anonymise_key->reveal())) {
      given.emplace(std::move(*decoded));
    }
  }
  std::optional<std::span<const std::uint8_t>> given_span;
  // The span views the bytes held by `given`, which lives until the call returns.
  if (given) given_span = given->span();
  return keys::prepare_hash_keys(paths, inputs.id_token, inputs.client_id, given_span,
                                 wants_pseudonymisation_key, wants_anonymisation_key);
}

}  // namespace dv::exports
