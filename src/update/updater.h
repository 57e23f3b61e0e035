// Update check and install: reads the release manifest at the configured
// endpoint, compares its version with the running one, downloads the
// installer for this application's platform, checks its minisign signature
// against the configured public key and starts it.
//
// Error texts are "{step}: {cause}" with the steps "create updater",
// "check for update", "download update", "verify update signature" and
// "start installer", except a download answered with a non-success status,
// which fails with "Download request failed with status: {code} {reason}".
// Nothing is saved or started unless the signature verifies; an installer
// that cannot be started is removed again and reported. The caller ends the
// process once an installer has started. Each call holds its own state and
// may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "update/manifest.h"
#include "update/minisign.h"
#include "update/settings.h"

namespace dv::update {

class Updater {
 public:
  // Fails when the endpoint is not an allowed address or the key is unreadable.
  static Result<Updater> create(const UpdaterSettings& settings,
                                std::string_view current_version = running_version);

  // A fresh read of the manifest: the update when its version is newer than
  // the running one, none when it is not.
  Result<std::optional<Update>> check() const;

  // The installer's bytes, requested with "Accept: application/octet-stream".
  Result<std::string> download(const Update& update) const;

  Status verify(const Update& update, std::string_view installer) const;

  // Saves the verified installer and starts it with the arguments built for
  // its kind, passing on current_arguments.
  Status install(const Update& update, std::string_view installer,
                 const std::vector<std::string>& current_arguments) const;

 private:
  Updater(std::string endpoint, PublicKey key, Version current)
      : endpoint_(std::move(endpoint)), key_(key), current_(std::move(current)) {}
  std::string endpoint_;
  PublicKey key_;
  Version current_;
};

// The body of `check_for_update`: the newer version, or none.
Result<std::optional<std::string>> check_for_update(const UpdaterSettings& settings);

enum class InstallOutcome { no_update, installer_started };

// The body of `download_and_install_update` up to the start of the
// installer; on installer_started the caller ends the process with 0.
Result<InstallOutcome> download_and_install_update(const UpdaterSettings& settings);

}  // namespace dv::update
