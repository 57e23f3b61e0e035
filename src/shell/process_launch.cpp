#include "shell/process_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace dv::shell {
namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

// execvp's PATH search done before fork: after fork in a threaded process
// only async-signal-safe calls may run, and execv is one, execvp is not.
Result<std::string> find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path_env = std::getenv("PATH");
  std::string_view path = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  int last_err = ENOENT;
  while (true) {
    auto colon = path.find(':');
    std::string dir(path.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      last_err = EACCES;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return fail(errno_text(last_err));
}

void write_errno_and_exit(int fd, int err) {
  ssize_t ignored = ::write(fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

Status start_detached(const std::string& program, const std::vector<std::string>& args) {
  auto resolved = find_program(program);
  if (!resolved) return resolved.take_error();

  // Everything the children need is prepared here, before fork.
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(program);
  for (const auto& a : args) storage.push_back(a);
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) return fail(errno_text(errno));
  // The grandchild reports a failed exec through this pipe; a successful
  // exec closes it (close-on-exec), which the parent reads as end of file.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(devnull);
    return fail(errno_text(err));
  }

  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(devnull);
    ::close(report[0]);
    ::close(report[1]);
    return fail(errno_text(err));
  }
  if (child == 0) {
    // Double fork: the program is re-parented to init, so nobody has to
    // wait for it.
    pid_t grandchild = ::fork();
    if (grandchild < 0) write_errno_and_exit(report[1], errno);
    if (grandchild > 0) ::_exit(0);
    ::setsid();
    ::signal(SIGPIPE, SIG_DFL);  // the host ignores it; the program should not
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The program may outlive us by far (a file manager): it must not
    // hold our console or pipes open, nor read our input.
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    ::execv(resolved->c_str(), argv.data());
    write_errno_and_exit(report[1], errno);
  }

  ::close(devnull);
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) return fail(errno_text(err));
  return ok();
}

}  // namespace dv::shell
