// Host-only test options applied to the command table: --trace-threads
// makes every handler print "trace: {command} on main thread" or "trace:
// {command} on worker thread" to standard error as it starts, and
// --delay-command NAME=MS makes that command's handler wait MS
// milliseconds first (a slow task for ordering tests);
// --telemetry-interval-ms N replaces the telemetry sender's interval;
// --update-endpoint URL and --update-pubkey KEY replace the updater's settings.
#pragma once

#include <thread>

#include "command/command_registry.h"
#include "host/host_options.h"

namespace dv::host {

void apply_test_hooks(const HostOptions& options, std::thread::id main_thread,
                      CommandRegistry& registry);

}  // namespace dv::host
