/*
 * Implements the guard's move assignment and its one-time, error-ignoring removal of the file.
 */
#include "export/partial_output.h"

#include <system_error>

namespace dv::exports {

PartialOutputGuard& PartialOutputGuard::operator=(PartialOutputGuard&& other) noexcept {
  if (this != &other) {
    // Any file this guard still holds is removed before it takes the other one's.
    remove_partial_output();
    path_ = std::move(other.path_);
    other.path_.reset();
  }
  return *this;
}

void PartialOutputGuard::remove_partial_output() noexcept {
  if (!path_) return;
  std::filesystem::path path = std::move(*path_);
  path_.reset();
  std::error_code ignored;
  // This overload reports failure through `ignored` and does not throw, which noexcept requires.
  std::filesystem::remove(path, ignored);
}

}  // namespace dv::exports
