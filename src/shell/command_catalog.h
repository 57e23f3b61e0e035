// The application's command table: all 43 command names with how each
// runs, wired to the handlers of the subsystems built so far. A command
// whose subsystem is not built yet answers "Command {name} is not
// available yet".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "command/command_registry.h"

namespace dv::shell {

struct CommandSpec {
  std::string_view name;
  Runs runs;
};

// Every command name, in the order of the application's command table.
const std::vector<CommandSpec>& command_specs();

std::string not_available_yet(std::string_view name);

// Declares every command, each answering not_available_yet until a
// subsystem adds its handler.
void declare_commands(CommandRegistry& registry);

// declare_commands, then every built subsystem's handlers.
CommandRegistry build_command_registry();

}  // namespace dv::shell
