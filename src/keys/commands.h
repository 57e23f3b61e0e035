// The commands of protection and keys, installed into the application's
// command table: generate_dataset_key (idToken, clientId),
// test_kms_encryption (no arguments) and decrypt_csv (config). All three
// run as tasks.
#pragma once

#include "command/command_registry.h"

namespace dv::keys {

void register_keys_commands(CommandRegistry& registry);

}  // namespace dv::keys
