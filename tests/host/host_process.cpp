/*
 * Starts the host binary with posix_spawn, wiring its standard input, output and error to three
 * pipes, then runs one poll loop that writes the input and drains both outputs together so neither
 * side stalls on a full pipe. After both outputs close, or after a 30-second deadline that kills
 * the child, it reaps the process and splits standard output into lines. The child's environment
 * is the test's own with HostEnv overrides applied. Small helpers make temporary folders, read and
 * write files byte for byte, and write an executable xdg-open script that logs its arguments.
 */
#include "host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace dv::test {
namespace {

// Past this the child gets SIGKILL and the run reports exit code 137, that is 128 plus signal 9.
constexpr auto host_timeout = std::chrono::seconds(30);

// TEST_BINARY_DIR is a compile-time definition naming the build folder.
std::filesystem::path host_binary() {
  return std::filesystem::path(TEST_BINARY_DIR) / "bin" / "davevozorar-host";
}

// Copies environ into a sorted map, then applies overrides: a value replaces or adds, nullopt
// erases; entries without '=' are dropped.
std::vector<std::string> child_environment(const HostEnv& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env.vars) {
    if (v) vars[k] = *v;
    else vars.erase(k);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

// Pointers into the strings' buffers with a terminating null, as argv and envp need; `strings`
// must outlive the result and must not be resized meanwhile.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

HostRun run_host(const std::vector<std::string>& args, const std::string& input,
                 const HostEnv& env) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the host from inheriting the raw pipe ends; the dup2 actions give it
  // descriptors 0, 1 and 2, which do not carry that flag.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);

  std::vector<std::string> argv_s{host_binary().string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  auto envp_s = child_environment(env);
  auto argv = pointers(argv_s);
  auto envp = pointers(envp_s);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes the child's ends so that reading out and err returns end-of-file once the
  // host side has closed them.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) throw std::runtime_error(std::string("spawn host: ") + std::strerror(rc));

  // Ignored so that writing to a host that already exited fails with an error the loop handles,
  // instead of ending the test process.
  signal(SIGPIPE, SIG_IGN);
  std::string pending = input, out_text, err_text;
  int in_fd = in[1];
  // Empty input: close at once so the host sees end of input.
  if (pending.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  auto deadline = std::chrono::steady_clock::now() + host_timeout;
  while (out_open || err_open) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    // The 200 ms timeout lets the deadline check run even when no descriptor is ready.
    if (poll(fds, n, 200) < 0 && errno != EINTR) break;
    for (int k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      if (fds[k].fd == in_fd) {
        ssize_t w = write(in_fd, pending.data(), pending.size());
        if (w > 0) pending.erase(0, static_cast<std::size_t>(w));
        // Closing after the last byte, or after a failed write, gives the host end of input.
        if (w < 0 || pending.empty()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[4096];
      ssize_t r = read(fds[k].fd, buf, sizeof buf);
      bool is_out = fds[k].fd == out[0];
      // Zero or negative means end-of-file or error; that stream then counts as closed.
      if (r <= 0) {
        (is_out ? out_open : err_open) = false;
      } else {
        (is_out ? out_text : err_text).append(buf, static_cast<std::size_t>(r));
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);

  HostRun run;
  // The exit status when the host exited normally, else 128 plus the signal number.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::istringstream lines(out_text);
  // getline strips each newline; a final line without one is still kept.
  for (std::string line; std::getline(lines, line);) run.out_lines.push_back(line);
  run.err = err_text;
  return run;
}

std::vector<std::string> lines_starting(const std::string& err, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "dv-host-XXXXXX").string();
  // mkdtemp fills in the six X characters in place and creates the folder.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing in the destructor.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  // Binary mode writes the bytes unchanged, so byte-order marks and invalid UTF-8 reach the file
  // as given.
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << content;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_opener_stub(const std::filesystem::path& dir, const std::filesystem::path& log) {
  auto stub = dir / "xdg-open";
  // The log path is embedded single-quoted; test paths hold no quote.
  write_file(stub, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                       "'; done\n");
  // owner_all makes the script executable so it can be run when found on PATH.
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
}

}  // namespace dv::test
