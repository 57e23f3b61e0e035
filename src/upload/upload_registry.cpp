/*
 * Implements the registry operations, each under the registry's mutex for one map operation.
 * set_if_present stores true into the shared atomic that the upload loop reads without a lock. The
 * pause commands try the direct registry first, then the service one.
 */
#include "upload/upload_registry.h"

#include "upload/console.h"

namespace dv::upload {

void UploadRegistry::register_upload(const std::string& id, PauseFlag flag) {
  std::lock_guard lock(mutex_);
  entries_[id] = std::move(flag);
}

void UploadRegistry::unregister(const std::string& id, const PauseFlag& flag) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  // shared_ptr equality compares the pointers, so only the exact flag of this run matches.
  if (it != entries_.end() && it->second == flag) entries_.erase(it);
}

void UploadRegistry::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

bool UploadRegistry::set_if_present(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  // Every holder of this shared flag sees the store, even after its entry is later removed.
  it->second->store(true);
  return true;
}

UploadRegistry& active_s3_uploads() {
  static UploadRegistry registry;
  return registry;
}

UploadRegistry& active_backend_uploads() {
  static UploadRegistry registry;
  return registry;
}

Result<void> pause_backend_upload(const std::string& upload_id) {
  if (!active_backend_uploads().set_if_present(upload_id))
    return fail("Backend upload not found with id: " + upload_id);
  print_line("   Pause flag set for backend upload: " + upload_id);
  return {};
}

Result<void> pause_s3_upload(const std::string& upload_id) {
  print_line("\u23F8\uFE0F  pause_s3_upload called for: " + upload_id);
  if (active_s3_uploads().set_if_present(upload_id)) {
    print_line("   Pause flag set for direct S3 upload: " + upload_id);
    return {};
  }
  // The backend registry's error text is replaced by this more general one.
  if (!pause_backend_upload(upload_id)) return fail("No active upload found with id: " + upload_id);
  return {};
}

}  // namespace dv::upload
