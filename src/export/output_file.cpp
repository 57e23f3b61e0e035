/*
 * Writes an export through a POSIX file descriptor, with a std::string buffer of fixed capacity in
 * front of it. open() picks truncating or appending. write() batches bytes, flush() empties the
 * buffer, and finish() flushes and then closes. A move hands the descriptor over and leaves -1
 * behind, so only one object ever closes it.
 */
#include "export/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace dv::exports {

Result<ExportOutputFile> ExportOutputFile::open(const std::filesystem::path& path, bool append,
                                                std::size_t buffer_bytes) {
  // O_CLOEXEC keeps the descriptor out of child processes. The 0644 mode applies only to a new
  // file and is narrowed by the umask.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return fail(csv::system_error_text(errno));
  return ExportOutputFile(fd, buffer_bytes);
}

ExportOutputFile::ExportOutputFile(int fd, std::size_t buffer_bytes)
    : fd_(fd), buffer_bytes_(buffer_bytes) {
  // Reserved once, so filling the buffer never reallocates.
  buffer_.reserve(buffer_bytes_);
}

// The moved-from object is left holding -1, so its destructor closes nothing.
ExportOutputFile::ExportOutputFile(ExportOutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_bytes_(other.buffer_bytes_),
      buffer_(std::move(other.buffer_)) {}

ExportOutputFile& ExportOutputFile::operator=(ExportOutputFile&& other) noexcept {
  if (this != &other) {
    // The descriptor this object already holds is closed before it takes the other one's.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_bytes_ = other.buffer_bytes_;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

ExportOutputFile::~ExportOutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status ExportOutputFile::write_through(std::string_view bytes) {
  // After finish() the descriptor is -1, so any later write fails here.
  if (fd_ < 0) return fail("the output file is closed");
  return csv::FdSink(fd_).write(bytes);
}

Status ExportOutputFile::write(std::string_view bytes) {
  // Example with 8192 bytes: 8000 buffered plus 192 exactly fills the buffer, which is then
  // flushed. 8000 plus 500 flushes the 8000 first and buffers the 500. A 10000-byte write goes
  // straight to the file.
  if (buffer_.size() + bytes.size() <= buffer_bytes_) {
    buffer_.append(bytes);
    if (buffer_.size() < buffer_bytes_) return ok();
    return flush();
  }
  if (auto written = flush(); !written) return written;
  if (bytes.size() >= buffer_bytes_) return write_through(bytes);
  buffer_.append(bytes);
  return ok();
}

Status ExportOutputFile::flush() {
  if (buffer_.empty()) return ok();
  auto written = write_through(buffer_);
  // Cleared even after a failed write, so those bytes are never retried.
  buffer_.clear();
  return written;
}

Status ExportOutputFile::finish() {
  auto flushed = flush();
  if (fd_ < 0) return flushed;
  // The file is closed even when the flush failed. errno is read straight away, before anything
  // else can change it.
  int closed = ::close(std::exchange(fd_, -1));
  int close_error = errno;
  // A flush failure is reported ahead of a close failure.
  if (!flushed) return flushed;
  if (closed != 0) return fail(csv::system_error_text(close_error));
  return ok();
}

}  // namespace dv::exports
