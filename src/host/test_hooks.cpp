/*
 * Pushes the host's test options into process-wide telemetry, key-service and updater settings,
 * then, only if needed, wraps every registered handler. The wrapper prints a trace line, sleeps
 * for the command's delay, and then calls the original handler, whose result it returns unchanged.
 */
#include "host/test_hooks.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "keys/time_limits.h"
#include "telemetry/telemetry.h"
#include "update/settings.h"

namespace dv::host {

void apply_test_hooks(const HostOptions& options, std::thread::id main_thread,
                      CommandRegistry& registry) {
  if (options.telemetry_interval)
    telemetry::process_telemetry().set_send_interval(*options.telemetry_interval);
  if (options.kms_time_limit) {
    // The given limit becomes the overall limit, and the connect limit is the smaller of the given
    // limit and the default connect limit, so connect never exceeds the overall limit.
    keys::set_time_limits({std::min(*options.kms_time_limit, keys::default_time_limits.connect),
                           *options.kms_time_limit});
  }
  if (options.update_endpoint || options.update_pubkey) {
    // Starts from the current settings so that only the fields given on the command line change.
    auto settings = update::configured_updater_settings();
    if (options.update_endpoint) settings.endpoint = *options.update_endpoint;
    if (options.update_pubkey) settings.pubkey = *options.update_pubkey;
    update::configure_updater_settings(std::move(settings));
  }
  // With neither tracing nor any delay the handlers are left untouched.
  if (!options.trace_threads && options.command_delays.empty()) return;
  registry.wrap_handlers([&](const CommandRegistry::Entry& entry) -> CommandHandler {
    std::chrono::milliseconds delay{0};
    if (auto it = options.command_delays.find(entry.name); it != options.command_delays.end())
      delay = it->second;
    // Captures copies of the handler, the delay and the flag rather than options, so the wrapper
    // does not depend on options after this returns. A zero delay, either from no entry or from an
    // explicit 0, skips the sleep.
    return [inner = entry.handler, delay, trace = options.trace_threads, main_thread](
               const json::Value& args, CommandContext& ctx) {
      if (trace) {
        std::string line = "trace: " + ctx.command() +
                           (std::this_thread::get_id() == main_thread ? " on main thread\n"
                                                                      : " on worker thread\n");
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      return inner(args, ctx);
    };
  });
}

}  // namespace dv::host
