// PartialOutputGuard: an export file that a run has begun to fill with rows
// does not outlive a run that fails or loses rows.
//
// A guard made from a path is armed; keep_partial_output() disarms it (the
// file stays), and an armed guard deletes the file when it goes out of
// scope or when remove_partial_output() is called. Deletion failures are
// ignored: the run's result is the same either way. On POSIX an open file
// can be unlinked, so the writer may still hold it. In append mode the
// whole file goes, rows of earlier runs included, so that an incomplete
// group file is never packed. Move-only; owned by one run.
#pragma once

#include <filesystem>
#include <optional>

namespace dv::exports {

class PartialOutputGuard {
 public:
  PartialOutputGuard() = default;
  explicit PartialOutputGuard(std::filesystem::path path) : path_(std::move(path)) {}
  PartialOutputGuard(PartialOutputGuard&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.reset();
  }
  PartialOutputGuard& operator=(PartialOutputGuard&& other) noexcept;
  PartialOutputGuard(const PartialOutputGuard&) = delete;
  PartialOutputGuard& operator=(const PartialOutputGuard&) = delete;
  ~PartialOutputGuard() { remove_partial_output(); }

  bool armed() const { return path_.has_value(); }
  void keep_partial_output() { path_.reset(); }
  void remove_partial_output() noexcept;

 private:
  std::optional<std::filesystem::path> path_;
};

}  // namespace dv::exports
