// The process-wide registries of running uploads: upload id -> shared
// pause flag, one registry for direct uploads (active_s3_uploads) and one
// for uploads through the upload service (active_backend_uploads).
//
// An upload registers its flag once its id is known and reads the flag
// between parts without any lock; a pause sets it. Flags only go from false
// to true; a resumed upload registers a new one. Registering an id that is
// present replaces its flag. Each registry is one map behind its own mutex,
// held for a single map operation; created on first use, never cleared.
// Thread-safe.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"

namespace dv::upload {

using PauseFlag = std::shared_ptr<std::atomic<bool>>;

inline PauseFlag make_pause_flag() { return std::make_shared<std::atomic<bool>>(false); }

class UploadRegistry {
 public:
  void register_upload(const std::string& id, PauseFlag flag);
  // Removes the entry of `id` only while it still holds `flag`, so that an
  // upload that ends never drops the entry of a newer run of the same id.
  void unregister(const std::string& id, const PauseFlag& flag);
  // Removes the entry of `id` whatever flag it holds (an aborted upload).
  void remove(const std::string& id);
  // Sets the flag of `id`; false when the id is not registered.
  bool set_if_present(const std::string& id);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, PauseFlag> entries_;
};

UploadRegistry& active_s3_uploads();
UploadRegistry& active_backend_uploads();

// Fails with "Backend upload not found with id: {upload_id}".
Result<void> pause_backend_upload(const std::string& upload_id);

// The one pause command's work for both kinds of upload: the direct
// registry first, then the service one. Fails with
// "No active upload found with id: {upload_id}".
Result<void> pause_s3_upload(const std::string& upload_id);

// Registers `flag` under `id` for the lifetime of the guard.
class RegistryEntry {
 public:
  RegistryEntry(UploadRegistry& registry, std::string id, PauseFlag flag)
      : registry_(registry), id_(std::move(id)), flag_(std::move(flag)) {
    registry_.register_upload(id_, flag_);
  }
  ~RegistryEntry() { registry_.unregister(id_, flag_); }
  RegistryEntry(const RegistryEntry&) = delete;
  RegistryEntry& operator=(const RegistryEntry&) = delete;

 private:
  UploadRegistry& registry_;
  std::string id_;
  PauseFlag flag_;
};

}  // namespace dv::upload
