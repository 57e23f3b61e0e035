// The file export commands, installed into the application's command
// table: streaming_csv_export and streaming_ndjson_export, each taking one
// argument "config" and running as a task. The reply is the ExportResult
// (also when it reports a failure), or an error text when "config" cannot
// be read or the input's first record cannot be read.
#pragma once

#include "command/command_registry.h"

namespace dv::exports {

void register_export_commands(CommandRegistry& registry);

}  // namespace dv::exports
