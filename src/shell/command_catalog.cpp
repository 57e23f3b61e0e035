/*
 * Builds the shell's command registry in two stages. Every name in a fixed catalogue is first
 * declared with its Runs kind and a handler that fails with "Command {name} is not available yet".
 * Then each subsystem's register function runs against the same registry. The catalogue is built
 * once and shared by reference.
 */
#include "shell/command_catalog.h"

#include <vector>

#include "archive/commands.h"
#include "db/db_commands.h"
#include "db_export/db_export.h"
#include "dialogs/commands.h"
#include "export/commands.h"
#include "inspect/commands.h"
#include "keys/commands.h"
#include "shell/config_commands.h"
#include "shell/debug_commands.h"
#include "shell/telemetry_commands.h"
#include "sqlimport/commands.h"
#include "update/update_commands.h"
#include "upload/commands.h"

namespace dv::shell {

const std::vector<CommandSpec>& command_specs() {
  // Built on the first call; initialisation of a function-local static is thread-safe, and the
  // returned reference stays valid for the process.
  static const std::vector<CommandSpec> specs = {
      {"load_config", Runs::quick},
      {"save_config", Runs::quick},
      {"get_config_path", Runs::quick},
      {"open_config_folder", Runs::quick},
      {"open_config_file", Runs::quick},
      {"telemetry_configure", Runs::quick},
      {"telemetry_set_token", Runs::quick},
      {"telemetry_emit", Runs::quick},
      {"check_for_update", Runs::task},
      {"download_and_install_update", Runs::task},
      {"debug_file_access", Runs::task},
      {"debug_delimiter_detection", Runs::task},
      {"generate_dataset_key", Runs::task},
      {"test_kms_encryption", Runs::task},
      {"decrypt_csv", Runs::task},
      {"test_database_connection", Runs::task},
      {"load_database_tables", Runs::task},
      {"preview_database_data", Runs::task},
      {"streaming_csv_export", Runs::task},
      {"streaming_excel_export", Runs::task},
      {"streaming_ndjson_export", Runs::task},
      {"streaming_database_export", Runs::task},
      {"select_folder_dialog", Runs::task},
      {"open_file_dialog", Runs::task},
      {"save_file_dialog", Runs::task},
      {"open_excel_file_dialog", Runs::task},
      {"validate_csv_file", Runs::task},
      {"preview_csv_data", Runs::task},
      {"get_excel_sheets", Runs::task},
      {"validate_excel_file", Runs::task},
      {"preview_excel_data", Runs::task},
      {"append_text_file", Runs::task},
      {"write_text_file", Runs::task},
      {"create_dataset_archive", Runs::task},
      {"upload_to_s3_via_backend_api", Runs::task},
      {"resume_backend_api_upload_cmd", Runs::task},
      {"start_s3_upload", Runs::task},
      {"pause_s3_upload", Runs::task},
      {"resume_s3_upload", Runs::task},
      {"abort_s3_upload", Runs::task},
      {"scan_csv_folder", Runs::task},
      {"import_csv_to_sqlserver", Runs::task},
      {"streamlined_csv_import", Runs::task},
  };
  return specs;
}

std::string not_available_yet(std::string_view name) {
  // Example: "decrypt_csv" gives "Command decrypt_csv is not available yet".
  return "Command " + std::string(name) + " is not available yet";
}

void declare_commands(CommandRegistry& registry) {
  for (const auto& entry : command_specs()) {
    registry.declare(std::string(entry.name), entry.runs,
                     [](const json::Value&, CommandContext& ctx) -> CommandResult {
                       return fail(not_available_yet(ctx.command()));
                     });
  }
}

CommandRegistry build_command_registry() {
  CommandRegistry registry;
  // Declaration runs first, so every catalogued name is declared before any subsystem's register
  // call runs.
  declare_commands(registry);
  // One line per subsystem that offers commands.
  register_config_commands(registry);
  register_debug_commands(registry);
  register_telemetry_commands(registry);
  db::register_db_commands(registry);
  db_export::register_db_export_commands(registry);
  exports::register_export_commands(registry);
  keys::register_keys_commands(registry);
  inspect::register_inspect_commands(registry);
  update::register_update_commands(registry);
  archive::register_archive_commands(registry);
  upload::register_upload_commands(registry);
  sqlimport::register_sqlimport_commands(registry);
  dialogs::register_dialog_commands(registry);
  // Returned by value, so each call builds a new registry, while the catalogue behind it is built
  // only once.
  return registry;
}

}  // namespace dv::shell
