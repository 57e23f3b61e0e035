/*
 * Registers the two update commands as tasks that ignore their arguments. Each forwards to its
 * updater function with the settings configured at call time and turns an error into the command's
 * error.
 */
#include "update/update_commands.h"

#include "update/platform.h"
#include "update/updater.h"

namespace dv::update {

void register_update_commands(CommandRegistry& registry) {
  registry.add_task("check_for_update", [](const json::Value&, CommandContext&) -> CommandResult {
    auto version = check_for_update(configured_updater_settings());
    if (!version) return version.take_error();
    if (!*version) return JsonText();
    return JsonText(json::Value(**version));
  });
  registry.add_task("download_and_install_update",
                    [](const json::Value&, CommandContext&) -> CommandResult {
                      auto outcome = download_and_install_update(configured_updater_settings());
                      if (!outcome) return outcome.take_error();
                      // end_process does not return, so the empty reply below is sent only for
                      // no_update.
                      if (*outcome == InstallOutcome::installer_started) end_process(0);
                      return JsonText();
                    });
}

}  // namespace dv::update
