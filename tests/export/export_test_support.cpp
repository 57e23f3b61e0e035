/*
 * Runs the programs under test and holds the shared file helpers for the export tests. Each
 * TempDir is a fresh directory, unique per process and object, that is removed on destruction;
 * write_file and read_file work on whole files in binary mode. spawn forks a child on three pipes,
 * sets or clears environment variables and an optional file-size limit, and feeds stdin while two
 * threads drain stdout and stderr, then waits for the exit status. run_host uses spawn to send one
 * request per line to the host and sorts its output into replies, which reply then finds by id,
 * and export-progress payloads. KeyServicePeer starts the Python key-service peer, and
 * write_app_config writes the config.json that can point the host at it.
 */
#include "export_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "model/json/record.h"
#include "model/json/writer.h"

namespace dv::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // The process id separates concurrent test processes, and the atomic counter separates TempDirs
  // within one process.
  static std::atomic<int> counter{0};
  path_ = fs::temp_directory_path() /
          ("dv_export_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  // A directory left by an earlier process with the same id is wiped before reuse.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing if removal fails.
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& p, const std::string& content) {
  // Binary mode writes the bytes exactly, so inputs with a byte-order mark or invalid UTF-8 reach
  // the host unchanged.
  std::ofstream out(p, std::ios::binary);
  out << content;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// getline drops each newline. A last line without one is still returned, and empty text gives no
// lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

namespace {

std::string read_all_fd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    // A read interrupted by a signal is retried; end of file or any other error ends the loop with
    // whatever was read.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return out;
}

ProgramRun spawn(const std::vector<std::string>& argv_text, const std::string& input,
                 const std::map<std::string, std::optional<std::string>>& env,
                 std::optional<std::uint64_t> file_size_limit) {
  // execv needs non-const char pointers, so the strings are copied and argv points into the copy,
  // ending with the required null.
  std::vector<std::string> args = argv_text;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // The child closes every pipe end after duplicating them, because a write end left open there
    // would keep the parent's readers from seeing end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    // A nullopt value removes the variable instead of setting it.
    for (const auto& [name, value] : env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    if (file_size_limit) {
      // An ignored SIGXFSZ stays ignored across exec, so an oversized write
      // fails with EFBIG instead of ending the process.
      ::signal(SIGXFSZ, SIG_IGN);
      // Both the soft and hard limits are set, so the host cannot raise its own limit.
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = *file_size_limit;
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ProgramRun run;
  // stdout and stderr are drained on their own threads while stdin is written, so a child blocked
  // on a full output pipe cannot stall the parent's writes.
  std::thread out_reader([&] { run.out = read_all_fd(out[0]); });
  std::thread err_reader([&] { run.err = read_all_fd(err[0]); });
  std::string_view rest(input);
  while (!rest.empty()) {
    ssize_t n = ::write(in[1], rest.data(), rest.size());
    // A failed write, for example after the child has exited, stops feeding input instead of
    // looping.
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(in[1]);
  out_reader.join();
  err_reader.join();
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal reports -1.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& input) {
  return spawn(argv, input, {}, std::nullopt);
}

HostRun run_host(const std::vector<std::string>& requests, const HostOptions& options) {
  // execv does no path search, so the host is named by its full path in the build tree.
  std::vector<std::string> argv = {std::string(TEST_BINARY_DIR) + "/bin/davevozorar-host"};
  if (options.resource_dir) {
    argv.push_back("--resource-dir");
    argv.push_back(*options.resource_dir);
  }
  // No test may fall back to the development key unless it asks to.
  std::map<std::string, std::optional<std::string>> env = {
      {"ALLOW_LOCAL_DEV_ENCRYPTION", std::nullopt}, {"LOCAL_DEV_ENCRYPTION_KEY", std::nullopt}};
  // Entries in options.env are applied afterwards, so a test can set these variables back
  // explicitly.
  for (const auto& [name, value] : options.env) env[name] = value;
  std::string input;
  for (const std::string& r : requests) input += r + "\n";
  ProgramRun child = spawn(argv, input, env, options.file_size_limit);

  HostRun run;
  run.exit_code = child.exit_code;
  run.err = child.err;
  for (const std::string& line : split_lines(child.out)) {
    auto v = json::parse(line);
    if (!v) throw std::runtime_error("host wrote a line that is not JSON: " + line);
    // A line with an event member is a notice; any other line is a reply.
    if (const json::Value* event = v->find("event")) {
      constexpr std::string_view marker = "\"payload\":";
      // The payload is cut out as text rather than re-serialised, so tests compare its exact key
      // order and number format, such as 100.0. This relies on payload being the last member: only
      // the final closing brace is dropped.
      auto at = line.find(marker);
      if (event->is_string() && event->as_string() == "export-progress" &&
          at != std::string::npos) {
        std::size_t from = at + marker.size();
        run.events.push_back(line.substr(from, line.size() - 1 - from));
      }
    } else {
      run.replies.push_back(std::move(*v));
    }
  }
  return run;
}

std::string export_request(int id, const std::string& cmd, const json::Value& config) {
  json::Object args;
  args.emplace("config", config);
  json::Object request;
  request.emplace("id", json::Value(static_cast<long long>(id)));
  request.emplace("cmd", json::Value(cmd));
  request.emplace("args", json::Value(std::move(args)));
  return json::to_string(json::Value(std::move(request)));
}

const json::Value& reply(const HostRun& run, int id) {
  for (const json::Value& r : run.replies) {
    const json::Value* rid = r.find("id");
    // Ids are compared as doubles read with to_f64.
    if (rid != nullptr && rid->is_number() && rid->to_f64() == id) return r;
  }
  // A missing reply is a non-fatal failure. A static default Value is returned so the reference
  // stays valid.
  ADD_FAILURE() << "no reply to request " << id << "; stderr:\n" << run.err;
  static const json::Value none;
  return none;
}

KeyServicePeer::KeyServicePeer(std::vector<std::string> args) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  std::string script = std::string(TEST_SOURCE_DIR) + "/tests/peers/key_service.py";
  // Port 0 lets the peer pick its port, which it must announce on its first stdout line as
  // LISTENING followed by the number.
  std::vector<std::string> argv_text = {"/usr/bin/python3", script, "--port", "0"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // Bytes are read one at a time up to the first newline or end of file, and then the pipe is
  // closed.
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  // If the peer exits or prints anything else first, construction throws with the line it got.
  if (std::sscanf(line.c_str(), "LISTENING %d", &port_) != 1)
    throw std::runtime_error("key service peer did not start: " + line);
}

// The peer is stopped with SIGTERM and reaped so that it does not outlive the test.
KeyServicePeer::~KeyServicePeer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

void write_app_config(const fs::path& dir, std::optional<std::string> kms_endpoint) {
  std::string api;
  // Without an endpoint the api section is left out entirely, which the host reports as
  // kmsEndpoint not configured.
  if (kms_endpoint) {
    std::string endpoint;
    json::append_quoted(endpoint, *kms_endpoint);
    api = R"(,"api":{"uploadEndpoint":"http://127.0.0.1:9","kmsEndpoint":)" + endpoint + "}";
  }
  write_file(dir / "config.json",
             R"({"aws":{"region":"eu-west-2","cognito":{"userPoolId":"eu-west-2_test",)"
             R"("userPoolClientId":"test"},"kms":{"keyPurpose":"test"}},)"
             R"("auth":{"loginWith":{"username":true,"email":true,"phone":false}},)"
             R"("financialYear":{"startMonth":4,"startDay":1})" +
                 api + "}");
}

}  // namespace dv::test
