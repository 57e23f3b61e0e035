// Registers the commands that look into CSV files and workbooks and the two
// that save page text (append_text_file, write_text_file). Each runs as a
// task and reads its arguments one after another, so the first missing or
// mistyped one is the one reported.
#pragma once

#include "command/command_registry.h"

namespace dv::inspect {

void register_inspect_commands(CommandRegistry& registry);

}  // namespace dv::inspect
