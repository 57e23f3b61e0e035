/*
 * Ties the update steps together. Updater::create checks the endpoint, the public key and the
 * running version once. check, download, verify and install then each use that state and the
 * previous step's result. The two free functions build a fresh Updater per call and run the steps
 * in order, stopping at the first failure, so install never receives bytes that failed
 * verification.
 */
#include "update/updater.h"

#include <cstdlib>

#include "update/http.h"
#include "update/installer_launch.h"
#include "update/platform.h"

namespace dv::update {

Result<Updater> Updater::create(const UpdaterSettings& settings, std::string_view current_version) {
  constexpr std::string_view step = "create updater";
  // The checks run in this order: a bad endpoint is reported before a bad key, and a bad key
  // before a bad running version.
  if (auto allowed = check_address("the update endpoint", settings.endpoint); !allowed)
    return fail_step(step, allowed.error());
  auto key = parse_public_key(settings.pubkey);
  if (!key) return fail_step(step, key.error());
  auto current = parse_version(current_version);
  if (!current) return fail_step(step, current.error());
  return Updater(settings.endpoint, *key, std::move(*current));
}

Result<std::optional<Update>> Updater::check() const {
  constexpr std::string_view step = "check for update";
  auto response = http_get(endpoint_, {"Accept: application/json"});
  if (!response) return fail_step(step, "manifest request failed: " + response.error());
  // Any status outside 200 to 299 fails the check.
  if (response->status < 200 || response->status > 299)
    return fail_step(step, "manifest request failed with status: " + status_text(response->status));
  auto update = read_manifest(response->body, platform_key);
  if (!update) return fail_step(step, update.error());
  // An equal or older manifest version gives none, so the manifest never offers the running
  // version again or a downgrade.
  if (compare_versions(update->parsed_version, current_) <= 0) return std::optional<Update>();
  return std::optional<Update>(std::move(*update));
}

Result<std::string> Updater::download(const Update& update) const {
  constexpr std::string_view step = "download update";
  // The address comes from the manifest, so it gets the endpoint's rule too.
  if (auto allowed = check_address("the installer address", update.url); !allowed)
    return fail_step(step, allowed.error());
  auto response = http_get(update.url, {"Accept: application/octet-stream"});
  if (!response) return fail_step(step, response.error());
  // A non-success status is reported with fail rather than fail_step, so this text lacks the
  // "download update" prefix.
  if (response->status < 200 || response->status > 299)
    return fail("Download request failed with status: " + status_text(response->status));
  return std::move(response->body);
}

Status Updater::verify(const Update& update, std::string_view installer) const {
  return verify_signature(key_, update.signature, installer).with_step("verify update signature");
}

Status Updater::install(const Update& update, std::string_view installer,
                        const std::vector<std::string>& current_arguments) const {
  constexpr std::string_view step = "start installer";
  // The saved file's name and the installer kind both come from the manifest URL. When
  // installer_kind fails, nothing has been written yet.
  std::string name = installer_file_name(update.url);
  auto kind = installer_kind(name);
  if (!kind) return fail_step(step, kind.error());
  auto path = save_installer(name, installer);
  if (!path) return fail_step(step, path.error());
  // SYSTEMROOT is passed on when set, and as none otherwise.
  const char* system_root = std::getenv("SYSTEMROOT");
  auto launch = build_windows_installer_launch(
      *kind, *path, system_root ? std::optional<std::string_view>(system_root) : std::nullopt,
      current_arguments);
  if (auto started = start_installer(*path, launch); !started) {
    // A saved installer that could not be started is removed, so nothing is left in the temporary
    // folder.
    discard_installer(*path);
    return fail_step(step, started.error());
  }
  return ok();
}

Result<std::optional<std::string>> check_for_update(const UpdaterSettings& settings) {
  auto updater = Updater::create(settings);
  if (!updater) return updater.take_error();
  auto update = updater->check();
  if (!update) return update.take_error();
  if (!*update) return std::optional<std::string>();
  return std::optional<std::string>((*update)->version);
}

Result<InstallOutcome> download_and_install_update(const UpdaterSettings& settings) {
  auto updater = Updater::create(settings);
  if (!updater) return updater.take_error();
  auto update = updater->check();
  if (!update) return update.take_error();
  if (!*update) return InstallOutcome::no_update;
  auto installer = updater->download(**update);
  if (!installer) return installer.take_error();
  if (auto verified = updater->verify(**update, *installer); !verified)
    return verified.take_error();
  if (auto installed = updater->install(**update, *installer, current_arguments()); !installed)
    return installed.take_error();
  return InstallOutcome::installer_started;
}

}  // namespace dv::update
