// The headless host's command line. --resource-dir names the resource
// folder; the other options exist only in the host, for tests (see the
// README's testing section). Unknown options are refused.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/result.h"

namespace dv::host {

struct HostOptions {
  std::optional<std::filesystem::path> resource_dir;
  // Each handler prints on which thread it runs.
  bool trace_threads = false;
  // Named commands wait this long before their handler runs.
  std::map<std::string, std::chrono::milliseconds, std::less<>> command_delays;
  // Replaces the telemetry sender's pause between sending cycles.
  std::optional<std::chrono::milliseconds> telemetry_interval;
  // Replace the updater's manifest address and public key (base64 of the
  // whole minisign public-key file).
  std::optional<std::string> update_endpoint;
  std::optional<std::string> update_pubkey;
  // Replaces the overall time limit of each key-service request.
  std::optional<std::chrono::milliseconds> kms_time_limit;
};

Result<HostOptions> parse_host_options(int argc, char** argv);

}  // namespace dv::host
