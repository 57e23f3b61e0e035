// The CSV import's commands: scan_csv_folder {folderPath, delimiter,
// autoDetectDelimiter, previewRows}, import_csv_to_sqlserver {config} and
// streamlined_csv_import {config}, all run as runtime tasks.
#pragma once

#include "command/command_registry.h"

namespace dv::sqlimport {

void register_sqlimport_commands(CommandRegistry& registry);

}  // namespace dv::sqlimport
