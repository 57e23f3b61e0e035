/*
 * Output goes to a hidden temporary file beside the target. commit syncs and closes it, then
 * renames it over the target. discard closes the descriptor and unlinks the temporary file. An
 * empty temp_ means there is no temporary file left to remove, so moves and a successful commit
 * clear it to keep the destructor from unlinking.
 */
#include "csv/output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

namespace dv::csv {

Result<OutputFile> OutputFile::create(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  // For target "out/data.csv" the pattern is "out/.data.csv.part-XXXXXX"; mkostemp replaces the
  // X's in place.
  std::string pattern = (folder / ("." + target.filename().string() + ".part-XXXXXX")).string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));
  return OutputFile(fd, target, std::filesystem::path(pattern));
}

// sink_ is built from fd_ after fd_ has taken the other's descriptor, because fd_ is declared, and
// so initialised, first.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      sink_(fd_),
      target_(std::move(other.target_)),
      temp_(std::move(other.temp_)) {
  other.temp_.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    // Any temporary file this object holds is removed before it takes the other's.
    discard();
    fd_ = std::exchange(other.fd_, -1);
    sink_ = FdSink(fd_);
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    other.temp_.clear();
  }
  return *this;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

Status OutputFile::commit() {
  if (fd_ < 0) return fail("output file already closed");
  int failed = 0;
  // Only the first errno is kept, and the descriptor is marked closed even when fsync or close
  // fails.
  if (::fsync(fd_) != 0) failed = errno;
  if (::close(fd_) != 0 && failed == 0) failed = errno;
  fd_ = -1;
  // The rename runs only after a clean sync and close, so a failed flush never replaces the
  // target.
  if (failed == 0 && std::rename(temp_.c_str(), target_.c_str()) != 0) failed = errno;
  if (failed != 0) {
    discard();
    return fail(system_error_text(failed));
  }
  temp_.clear();
  return ok();
}

}  // namespace dv::csv
