/*
 * Owns the export file's descriptor and path. create opens the file, write gathers bytes in the
 * buffer and passes large loads to write_all, finish drains the buffer and closes, and the
 * destructor deletes the file unless finish succeeded.
 */
#include "db_export/export_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace dv::db_export {

Result<ExportOutput> ExportOutput::create(const std::string& path) {
  // A NUL inside the path would shorten the name open() sees, so it is refused.
  if (path.find('\0') != std::string::npos) return fail(csv::system_error_text(EINVAL));
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(csv::system_error_text(errno));
  return ExportOutput(fd, path);
}

// The moved-from object ends with fd -1 and an empty path, so its destructor neither closes nor
// deletes anything.
ExportOutput::ExportOutput(ExportOutput&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::exchange(other.path_, {})),
      buffer_(std::move(other.buffer_)) {}

ExportOutput::~ExportOutput() {
  if (fd_ >= 0) ::close(fd_);
  // Failures to remove are not reported: the run's result already says it
  // failed.
  if (!path_.empty()) ::unlink(path_.c_str());
}

Status ExportOutput::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(csv::system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

Status ExportOutput::write(std::string_view bytes) {
  if (fd_ < 0) return fail(csv::system_error_text(EBADF));
  // With 3 MiB buffered, a 2 MiB write flushes the 3 MiB and then buffers the 2 MiB; a 5 MiB write
  // goes straight to the file after that flush.
  if (buffer_.size() + bytes.size() <= buffer_bytes) {
    buffer_.append(bytes);
    return ok();
  }
  if (!buffer_.empty()) {
    auto written = write_all(buffer_);
    buffer_.clear();
    if (!written) return written;
  }
  if (bytes.size() >= buffer_bytes) return write_all(bytes);
  buffer_.append(bytes);
  return ok();
}

Status ExportOutput::finish() {
  if (fd_ < 0) return fail(csv::system_error_text(EBADF));
  auto written = write_all(buffer_);
  buffer_.clear();
  // fd_ is cleared before close, so a second finish or the destructor never closes it again.
  int fd = std::exchange(fd_, -1);
  int closed = ::close(fd);
  if (!written) return written;
  if (closed != 0) return fail(csv::system_error_text(errno));
  path_.clear();
  return ok();
}

}  // namespace dv::db_export
