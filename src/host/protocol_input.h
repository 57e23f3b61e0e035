// One input line of the headless host:
//   {"id": <any JSON value>, "cmd": "<command name>", "args": <object>}
// `args` may be left out (or null): an empty object. Anything else is
// refused with a text saying why. Pure function.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "model/json/value.h"

namespace dv::host {

struct CommandCall {
  json::Value id;
  std::string cmd;
  json::Value args;
};

Result<CommandCall> parse_command_line(std::string_view line);

}  // namespace dv::host
