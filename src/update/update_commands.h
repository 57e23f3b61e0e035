// Installs the update commands in the application's command table, both
// run as tasks and taking no arguments:
//   check_for_update             -> the newer version's text, or null
//   download_and_install_update  -> null when there is nothing newer; once
//                                   the installer has started the process
//                                   ends with exit code 0 and no reply
// Failures answer the updater's error text; an installer that cannot be
// started is a failure and the application keeps running. Both use
// configured_updater_settings().
#pragma once

#include "command/command_registry.h"

namespace dv::update {

void register_update_commands(CommandRegistry& registry);

}  // namespace dv::update
