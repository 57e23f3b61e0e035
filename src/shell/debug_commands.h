// The two diagnostic commands (tasks): debug_file_access and
// debug_delimiter_detection decode `filePath` and then always fail with
// "Debug commands are disabled in release builds."; the file is never
// touched.
#pragma once

#include <string_view>

#include "command/command_registry.h"

namespace dv::shell {

inline constexpr std::string_view debug_disabled_text =
    "Debug commands are disabled in release builds.";

void register_debug_commands(CommandRegistry& registry);

}  // namespace dv::shell
