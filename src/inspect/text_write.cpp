/*
 * Writes or appends text files through raw POSIX descriptors and the csv output helpers, turning
 * each failing step into a Status with a step prefix.
 */
#include "inspect/text_write.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "csv/byte_io.h"
#include "csv/output_file.h"

namespace dv::inspect {
namespace {

// Closes the descriptor on every early return; setting fd to -1 hands the close over to the
// caller.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Status append_text_file(const std::filesystem::path& file_path, std::string_view content) {
  Fd file{::open(file_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666)};
  if (file.fd < 0) return fail_step("Failed to open file for appending", csv::system_error_text(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) {
    return fail_step("Failed to open file for appending", csv::system_error_text(errno));
  }
  // The length before this call, to cut a half-done append back to.
  const off_t before = S_ISREG(st.st_mode) ? st.st_size : -1;
  if (auto wrote = csv::FdSink(file.fd).write(content); !wrote) {
    // Only a regular file has a length to cut back to. The ftruncate result is ignored, so the
    // write error is the one reported.
    if (before >= 0) (void)::ftruncate(file.fd, before);
    return fail_step("Failed to write to file", wrote.error());
  }
  int fd = file.fd;
  file.fd = -1;
  // Closing by hand, instead of in the destructor, lets a close failure reach the caller as a
  // write failure.
  if (::close(fd) != 0) {
    int err = errno;
    return fail_step("Failed to write to file", csv::system_error_text(err));
  }
  return ok();
}

Status write_text_file(const std::filesystem::path& file_path, std::string_view content) {
  auto out = csv::OutputFile::create(file_path);
  if (!out) return fail_step("Failed to write file", out.error());
  if (auto wrote = out->sink().write(content); !wrote) {
    return fail_step("Failed to write file", wrote.error());
  }
  // The temporary file is private (0600); give the result the earlier
  // file's mode, or what a plain create would have given it.
  struct stat st {};
  mode_t mode = 0;
  if (::stat(file_path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    // umask can only be read by setting it, so it is set to 0 and restored at once; this briefly
    // changes the mask for the whole process.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::chmod(out->temporary_path().c_str(), mode) != 0) {
    return fail_step("Failed to write file", csv::system_error_text(errno));
  }
  if (auto done = out->commit(); !done) return fail_step("Failed to write file", done.error());
  return ok();
}

}  // namespace dv::inspect
