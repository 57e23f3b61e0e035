// Runs bin/davevozorar-host with its standard input held open, so that a
// test can send command lines, read replies and let background work (the
// telemetry sender) run before the input ends.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

// Spawns the host program with pipes on its standard input and output, so a test can write command
// lines and read replies while the process keeps running. Replies pass through a buffer that holds
// bytes beyond the first newline for later calls. finish closes the input and reaps the child. If
// a test never calls it, the destructor sends SIGTERM and waits instead. The object owns both pipe
// ends and the child, which is why copying is deleted.
extern char** environ;

namespace dv::testing {

class HostSession {
 public:
  explicit HostSession(std::vector<std::string> options) {
    std::vector<std::string> args = {std::string(TEST_BINARY_DIR) + "/bin/davevozorar-host"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // in carries test-to-host bytes and out carries host-to-test bytes. Index 0 of each is the
    // read end.
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard input becomes in's read end and its output becomes out's write end.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not hold in's write end, or closing to_host_ in finish would never give it
    // end of input.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so a read on from_host_ sees end of file once the host
    // exits.
    close(in[0]);
    close(out[1]);
    to_host_ = in[1];
    from_host_ = out[0];
    if (rc != 0) throw std::runtime_error("could not start davevozorar-host");
  }

  ~HostSession() {
    if (to_host_ >= 0) close(to_host_);
    // Skipped after finish, which has already reaped the child. pid_ stays -1 if spawning never
    // set it.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    close(from_host_);
  }

  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  void send(const std::string& line) {
    // Each command is one line, so a newline is appended. A short write counts as failure.
    const std::string data = line + "\n";
    if (write(to_host_, data.data(), data.size()) != static_cast<ssize_t>(data.size()))
      throw std::runtime_error("write to host failed");
  }

  // The next protocol line, or "" when none comes within the deadline.
  std::string read_line(std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (true) {
      // A line already buffered is returned before any wait, so replies that arrive in one read
      // are handed out one per call.
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      // The remaining time is recomputed on every pass, so the total wait never exceeds the
      // deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{from_host_, POLLIN, 0};
      // A timeout or poll error gives "", and so do end of file and read errors below.
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      const ssize_t n = read(from_host_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Ends the input and returns the host's exit code.
  int finish() {
    // Closing the input lets the host see end of input and exit. to_host_ is set to -1 so the
    // destructor does not close it again.
    close(to_host_);
    to_host_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
    // A host ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_host_ = -1;
  int from_host_ = -1;
  bool exited_ = false;
  std::string buffer_;
};

}  // namespace dv::testing
