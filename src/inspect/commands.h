// The page's commands for checking and previewing CSV files and writing
// text files, added to the command table: validate_csv_file (filePath,
// delimiter), preview_csv_data (filePath, delimiter, hasHeaders,
// previewRows, dateLocale),
// append_text_file and write_text_file (filePath, content). All run as
// tasks; arguments are decoded in that order and the first bad one fails
// the command with the argument error.
#pragma once

#include "command/command_registry.h"

namespace dv::inspect {

void register_inspect_commands(CommandRegistry& registry);

}  // namespace dv::inspect
