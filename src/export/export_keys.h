// The key steps of an export run: the encryption set-up and the two hash
// keys.
//
// set_up_run_encryption runs the key service set-up only when the request
// has a token-pseudonymised column (`encryption_enabled` takes no part):
// the run then holds the value cipher and the key information it reports.
// obtain_hash_keys gives the run its hash keys: the pseudonymisation key
// from the key service when asked for, and the anonymisation key when asked
// for (the request's hex `anonymise_key` when it decodes to 32 bytes, else
// fresh random bytes); with neither it contacts nobody. Failures are the
// key module's bare causes; the exports word them with the step texts
// below. Keys stay in wiped holders and are never printed. One per run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "appconfig/app_paths.h"
#include "core/result.h"
#include "keys/export_encryption.h"
#include "model/keys.h"
#include "model/secret.h"
#include "protect/hash_keys.h"
#include "protect/value_cipher.h"

namespace dv::exports {

inline constexpr std::string_view encryption_setup_step = "Encryption setup failed";
inline constexpr std::string_view hash_keys_step = "Failed to obtain pseudonymisation key";

// The protection inputs every export request carries.
struct KeyInputs {
  const std::optional<Secret>& id_token;
  const std::optional<std::string>& client_id;
  const std::optional<Secret>& password_hash;
  const std::optional<std::string>& encrypted_data_key;
  const std::optional<Secret>& anonymise_key;
};

struct RunEncryption {
  std::optional<keys::ExportEncryption> encryption;
  std::optional<EncryptionKeyInfo> key_info;  // present with `encryption`

  const protect::ValueCipher* cipher() const { return encryption ? &encryption->cipher : nullptr; }
};

Result<RunEncryption> set_up_run_encryption(const config::AppPaths& paths, const KeyInputs& inputs,
                                            bool needed);

Result<protect::HashKeys> obtain_hash_keys(const config::AppPaths& paths, const KeyInputs& inputs,
                                           bool wants_pseudonymisation_key,
                                           bool wants_anonymisation_key);

}  // namespace dv::exports
