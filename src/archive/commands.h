// The archive command in the application's command table:
// create_dataset_archive, one argument "config", run as a task. It answers
// with the ArchiveResult in every outcome of the archiving, and with the
// argument error text when "config" cannot be read.
#pragma once

#include "command/command_registry.h"

namespace dv::archive {

void register_archive_commands(CommandRegistry& registry);

}  // namespace dv::archive
