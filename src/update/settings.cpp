/*
 * Keeps the process-wide updater settings behind a mutex, starting from the shipped values.
 * Readers get a copy, so a later replacement leaves settings already handed out unchanged.
 */
#include "update/settings.h"

#include <mutex>

namespace dv::update {
namespace {

struct Configured {
  std::mutex m;
  UpdaterSettings settings = shipped_updater_settings();
};

Configured& configured() {
  static Configured c;
  return c;
}

}  // namespace

UpdaterSettings configured_updater_settings() {
  auto& c = configured();
  std::lock_guard lock(c.m);
  return c.settings;
}

void configure_updater_settings(UpdaterSettings settings) {
  auto& c = configured();
  std::lock_guard lock(c.m);
  c.settings = std::move(settings);
}

}  // namespace dv::update
