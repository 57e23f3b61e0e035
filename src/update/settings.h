// The updater's settings: where the release manifest "latest.json" is read
// and the minisign public key an installer must be signed with.
//
// The shipped values are the constants below and nowhere else. The update
// commands read the settings through configured_updater_settings(), which
// the headless host may replace for tests.
#pragma once

#include <string>
#include <string_view>

namespace dv::update {

struct UpdaterSettings {
  // Address of the manifest; https, or http on a loopback host only.
  std::string endpoint;
  // Standard base64 text of the whole minisign public-key file (comment line
  // naming the key id, then the key line): 152 characters.
  std::string pubkey;
};

// The version this build is; an update must be newer than it.
inline constexpr std::string_view running_version = "2.14.0";

// The manifest key of this application's installers.
inline constexpr std::string_view platform_key = "windows-x86_64";

inline constexpr std::string_view shipped_endpoint =
    "https://d2v7qzk4mw0xq9.cloudfront.net/davevozorar/latest.json";

// Public half of the release signing key (minisign key id A064284F096122EC).
inline constexpr std::string_view shipped_pubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTA2NDI4NEYwOTYxMjJFQwpSV1RzSW1F"
    "SlR5aGtvSjVURUUybktUSkhPR2E0L3lJUG5JK3hUVHlGanVNcGhpWTlUMXlMdUwrVwo=";

inline UpdaterSettings shipped_updater_settings() {
  return UpdaterSettings{std::string(shipped_endpoint), std::string(shipped_pubkey)};
}

// The settings the update commands use: the shipped ones unless replaced
// (the headless host's test options do that before any command runs).
// Both are thread-safe.
UpdaterSettings configured_updater_settings();
void configure_updater_settings(UpdaterSettings settings);

}  // namespace dv::update
