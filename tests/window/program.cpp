/*
 * Starts a child with posix_spawn, with stdin from /dev/null and stdout and stderr on pipes, then
 * hands the read ends to a reader thread. That thread splits stdout into lines and appends stderr
 * as text, all under one mutex. wait_for_line and wait_exit sleep on the condition variable the
 * reader signals after each read and again once both pipes have closed. wait_exit reaps the child
 * by polling with WNOHANG and caches the code. The destructor kills a child still running, reaps
 * it and joins the reader.
 */
#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace dv::test {

Program::Program(const std::filesystem::path& exe, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
  int out[2], err[2];
  // O_CLOEXEC keeps these descriptors out of the child except where dup2 copies them onto 1 and 2,
  // so the child's end closes the last write ends and the reader sees end of file.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<std::string> argv_s{exe.string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  for (auto& e : env_s) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  // argv[0] is the full path, since posix_spawn does no PATH search; envp is the whole
  // environment, so nothing of the test's own is passed on.
  int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write ends must go now; while it held them, the reader could never see end of
  // file.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + exe.string() + ": " + std::strerror(rc));
  }
  reader_ = std::thread([this, o = out[0], e = err[0]] { read_loop(o, e); });
}

Program::~Program() {
  // A zero timeout reaps a child that has already ended and otherwise returns none at once; only
  // then is SIGKILL sent, and the 10 s wait collects the code before the reader is joined.
  if (!wait_exit(std::chrono::milliseconds(0))) {
    kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(10));
  }
  if (reader_.joinable()) reader_.join();
}

void Program::read_loop(int out_fd, int err_fd) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[4096];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (auto& f : fds) {
      // POLLHUP with no data still leads to a read that returns 0, which retires that stream; a
      // retired slot holds -1, which poll ignores.
      if (f.fd < 0 || (f.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t got = read(f.fd, buf, sizeof buf);
      std::lock_guard lock(m_);
      if (got <= 0) {
        close(f.fd);
        f.fd = -1;
        --open_count;
      } else if (f.fd == out_fd) {
        // Bytes after the last newline wait in partial_ for more; a final line with no newline
        // never reaches lines_.
        partial_.append(buf, static_cast<std::size_t>(got));
        for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
          lines_.push_back(partial_.substr(0, nl));
          partial_.erase(0, nl + 1);
        }
      } else {
        err_.append(buf, static_cast<std::size_t>(got));
      }
      cv_.notify_all();
    }
  }
  std::lock_guard lock(m_);
  streams_closed_ = true;
  cv_.notify_all();
}

std::optional<std::string> Program::wait_for_line(std::string_view prefix,
                                                  std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_);
  std::optional<std::string> found;
  // The predicate scans every line seen so far, so a line that came before the call still counts;
  // it ends early with none once both streams have closed.
  cv_.wait_for(lock, timeout, [&] {
    for (const auto& l : lines_)
      if (l.compare(0, prefix.size(), prefix) == 0) {
        found = l;
        return true;
      }
    return streams_closed_;
  });
  return found;
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child killed by a signal maps above 128, e.g. SIGKILL (9) gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::unique_lock lock(m_);
      // Waits up to 5 s for the reader to drain both pipes, so err() and lines() hold the whole
      // output once this returns.
      cv_.wait_for(lock, std::chrono::seconds(5), [&] { return streams_closed_; });
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // The child's end has no descriptor to wait on; a short poll keeps it simple.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string Program::err() {
  std::lock_guard lock(m_);
  return err_;
}

std::vector<std::string> Program::lines() {
  std::lock_guard lock(m_);
  return lines_;
}

}  // namespace dv::test
