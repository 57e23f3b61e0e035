/*
 * Wraps POSIX descriptors and a borrowed string as byte sources and sinks. Descriptor reads and
 * writes are retried when a signal interrupts them. Any other failure becomes the system's error
 * text with the errno number appended. StringSource hands out its view from the front until
 * nothing is left.
 */
#include "csv/byte_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace dv::csv {

std::string system_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

Result<FileSource> FileSource::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));
  return FileSource(fd);
}

FileSource::FileSource(FileSource&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> FileSource::read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    // A short read is returned as it is, not topped up; 0 is passed on as end of input.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(system_error_text(errno));
  }
}

Status FdSink::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A partial write shrinks the view and loops, so only a failure other than EINTR stops before
    // every byte is taken.
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Result<std::size_t> StringSource::read(std::span<char> buffer) {
  // Once text_ is used up, n is 0, which callers read as end of input.
  std::size_t n = std::min(buffer.size(), text_.size());
  std::memcpy(buffer.data(), text_.data(), n);
  text_.remove_prefix(n);
  return n;
}

}  // namespace dv::csv
