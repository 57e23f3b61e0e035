/*
 * Does the POSIX side of installing. save_installer writes bytes into a fresh mkdtemp folder, and
 * discard_installer undoes that. start_installer runs the file detached through a double fork and
 * learns of a failed fork or exec through a close-on-exec pipe. current_arguments reads the
 * process's own command line from /proc, and end_process leaves at once.
 */
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "update/platform.h"

namespace dv::update {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

Status write_all(int fd, std::string_view bytes) {
  // Loops because write may accept fewer bytes than asked, or be interrupted by a signal before
  // writing anything.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

}  // namespace

Result<std::string> save_installer(std::string_view file_name, std::string_view bytes) {
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail_step("find the temporary folder", ec.message());
  std::string folder = (temp / "davevozorar-update-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700.
  if (::mkdtemp(folder.data()) == nullptr) return fail_step("create " + folder, errno_text(errno));
  std::string path = folder + "/" + std::string(file_name);
  // O_EXCL refuses an existing file, so nothing already at that path is reused.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) {
    int e = errno;
    ::rmdir(folder.c_str());
    return fail_step("create " + path, errno_text(e));
  }
  Status written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = fail(errno_text(errno));
  // A close error is reported only when writing and fsync succeeded, so the first cause is the one
  // returned.
  if (::close(fd) != 0 && written) written = fail(errno_text(errno));
  if (!written) {
    discard_installer(path);
    return fail_step("write " + path, written.error());
  }
  return path;
}

void discard_installer(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p(path);
  std::filesystem::remove(p, ec);
  // The folder is removed after the file; if it is not empty, its removal fails and the error is
  // ignored.
  std::filesystem::remove(p.parent_path(), ec);
}

Status start_installer(const std::string& installer_path, const InstallerLaunch& launch) {
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed (other threads may hold locks).
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(installer_path.c_str()));
  for (const auto& a : launch.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto failed = [&](int e) {
    return fail("cannot start " + installer_path + ": " + errno_text(e));
  };

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return failed(errno);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return failed(e);
  }

  pid_t child = ::fork();
  if (child == 0) {
    // Two forks: the installer is adopted by init, never left a zombie of
    // ours, and keeps running when this process ends.
    ::setsid();
    pid_t installer = ::fork();
    if (installer != 0) {
      if (installer < 0) {
        int e = errno;
        (void)!::write(report[1], &e, sizeof e);
      }
      ::_exit(0);
    }
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    // Descriptors of the application (sockets, files) stay behind.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    // The blocked-signal mask and an ignored SIGPIPE survive exec, so both are reset to their
    // defaults for the installer.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(installer_path.c_str(), argv.data());
    // Reached only when execv fails. close_range only marked report[1] close-on-exec, so it is
    // still open to carry the errno.
    int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  int fork_errno = errno;
  ::close(report[1]);
  ::close(null_fd);
  if (child < 0) {
    ::close(report[0]);
    return failed(fork_errno);
  }
  // Waits only for the intermediate child, which exits right after its own fork, so this does not
  // wait for the installer.
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The report pipe closes unread when exec succeeds.
  int child_errno = 0;
  ssize_t n;
  do {
    // The read reaches end of file once no write end is open: ours is closed, the intermediate
    // child has exited and the installer's copy closes on exec. A failed fork or exec writes its
    // errno first.
    n = ::read(report[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) return failed(child_errno);
  return ok();
}

std::vector<std::string> current_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // The arguments in /proc/self/cmdline are separated by NULs and end with one: "prog\0-x\0" gives
  // "prog" and "-x", and the first is dropped below.
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

void end_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace dv::update
