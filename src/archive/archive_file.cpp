#include "archive/archive_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>

#include "archive/console.h"

namespace dv::archive {
namespace {

std::string folder_of(const std::string& path) {
  auto parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

Result<ArchiveFile> ArchiveFile::create(std::string target) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  // Mode 0666 lets the umask decide, as for any file the user creates.
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".partial-%016llx",
                  static_cast<unsigned long long>(random()));
    std::string temporary = target + suffix;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return ArchiveFile(std::move(target), std::move(temporary), fd);
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail(os_error_text(EEXIST));
}

ArchiveFile::ArchiveFile(ArchiveFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      published_(other.published_) {
  other.fd_ = -1;
  other.published_ = true;  // the moved-from object owns no file any more
}

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!published_) ::unlink(temporary_.c_str());
}

Status ArchiveFile::write(std::span<const unsigned char> bytes) {
  if (fd_ < 0) return fail("the archive file is closed");
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return ok();
}

Status ArchiveFile::close() {
  if (fd_ < 0) return fail("the archive file is closed");
  // On disk before the export files are deleted: a crash after the clean-up
  // must not lose both the archive and its sources.
  if (::fsync(fd_) != 0) return fail(os_error_text(errno));
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return ok();
}

Status ArchiveFile::publish() {
  if (fd_ >= 0) return fail("the archive file is still open");
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(os_error_text(errno));
  published_ = true;
  // Best effort: make the new name itself durable.
  int dir = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok();
}

}  // namespace dv::archive
