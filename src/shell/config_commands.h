// The five configuration-file commands (all quick): load_config,
// save_config, get_config_path, open_config_folder, open_config_file.
//
// The two open commands start the desktop's opener ("xdg-open") with the
// path as its only argument, never through a command interpreter, and do
// not wait for it. open_config_file on a missing user copy first runs
// load_config (answering its failure), then reports that the file does not
// exist rather than handing the opener a missing path.
#pragma once

#include "command/command_registry.h"

namespace dv::shell {

inline constexpr const char* opener_program = "xdg-open";

void register_config_commands(CommandRegistry& registry);

}  // namespace dv::shell
