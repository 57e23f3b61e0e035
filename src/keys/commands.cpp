/*
 * Adapts the key functions to the command table. Each handler reads its typed arguments from the
 * JSON arguments, returns the first failure as the command's error, and otherwise answers its
 * result as JSON text.
 */
#include "keys/commands.h"

#include "keys/dataset_keys.h"
#include "keys/decrypt_csv.h"
#include "model/export.h"
#include "model/keys.h"

namespace dv::keys {
namespace {

CommandResult generate_dataset_key_command(const json::Value& args, CommandContext& ctx) {
  auto id_token = ctx.arg<Secret>(args, "idToken");
  if (!id_token) return id_token.take_error();
  auto client_id = ctx.arg<std::optional<std::string>>(args, "clientId");
  if (!client_id) return client_id.take_error();
  auto wrapped = generate_dataset_key(ctx.paths(), *id_token, *client_id);
  if (!wrapped) return wrapped.take_error();
  return JsonText::of(*wrapped);
}

CommandResult test_kms_encryption_command(const json::Value&, CommandContext&) {
  auto answer = test_kms_encryption();
  if (!answer) return answer.take_error();
  return JsonText::of(*answer);
}

// The config argument is read by extract_decrypt_csv_config_arg rather than ctx.arg, and progress
// events reach decrypt_csv through the application's event sink.
CommandResult decrypt_csv_command(const json::Value& args, CommandContext& ctx) {
  auto config = extract_decrypt_csv_config_arg(args);
  if (!config) return config.take_error();
  auto result = decrypt_csv(ctx.paths(), ctx.app().events(), *config);
  if (!result) return result.take_error();
  return JsonText::of(*result);
}

}  // namespace

// The string names are what callers send, so renaming one here changes the command's name for
// every caller.
void register_keys_commands(CommandRegistry& registry) {
  registry.add_task("generate_dataset_key", generate_dataset_key_command);
  registry.add_task("test_kms_encryption", test_kms_encryption_command);
  registry.add_task("decrypt_csv", decrypt_csv_command);
}

}  // namespace dv::keys
