/*
 * Shared helpers for the key tests: per-test temporary directories, whole-file reads and writes,
 * and a Python key-service peer run as a child process. There are also config directories for the
 * host, unsigned token builders, scoped environment variables, and run_program, which runs a
 * program with piped stdin, stdout and stderr. Children are started with fork and execv, and a
 * failed exec exits with 127. The peer reports its port on its first stdout line and logs each
 * request as a JSON line that requests() reads back. ConfigDirs and ScopedEnv change this
 * process's environment and restore it on destruction, so their lifetimes must nest.
 */
#include "test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "model/json/record.h"

namespace dv::test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  // The pid keeps concurrent test processes apart and the counter keeps directories within one
  // process apart. Any leftover with the same name is removed first.
  static std::atomic<int> counter{0};
  path_ = fs::temp_directory_path() /
          ("dv_keys_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

std::string read_file(const fs::path& p) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

// Reads until end of file, retrying reads interrupted by a signal. Any other error ends the loop
// and returns what was read so far.
std::string read_all_fd(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return out;
}

// Unpadded base64url. Each 3 input bytes give 4 symbols, and a 1- or 2-byte tail gives 2 or 3
// symbols, so 4 bytes encode to 6 symbols.
std::string base64url(const std::string& in) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(n >> s) & 63]);
  }
  if (in.size() - i == 1) {
    unsigned n = static_cast<unsigned char>(in[i]) << 16;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
  } else if (in.size() - i == 2) {
    unsigned n =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
  }
  return out;
}

}  // namespace

KeyServicePeer::KeyServicePeer(std::vector<std::string> args) {
  std::string script = std::string(TEST_SOURCE_DIR) + "/tests/peers/key_service.py";
  std::string log = (dir_.path() / "requests.log").string();
  // Port 0 lets the peer pick a free port, which it then reports. --log names the file that
  // requests() reads.
  std::vector<std::string> argv_text = {"/usr/bin/python3", script, "--port", "0", "--log", log};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string first;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') first.push_back(c);
  ::close(out[0]);
  // A peer that fails to start, including after a failed exec, gives no "LISTENING " line, and the
  // constructor throws with what was read. substr(10) skips that 10-character prefix.
  if (first.rfind("LISTENING ", 0) != 0) throw std::runtime_error("peer did not start: " + first);
  port_ = std::stoi(first.substr(10));
}

KeyServicePeer::~KeyServicePeer() {
  // Sends SIGTERM and then waits, so the peer is gone and reaped before its directory member is
  // removed.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::vector<json::Value> KeyServicePeer::requests() const {
  std::vector<json::Value> out;
  // The log is re-read on each call, so the result holds every request so far in order. Lines that
  // do not parse are dropped.
  std::istringstream lines(read_file(dir_.path() / "requests.log"));
  std::string line;
  while (std::getline(lines, line)) {
    auto v = json::parse(line);
    if (v) out.push_back(std::move(*v));
  }
  return out;
}

ConfigDirs::ConfigDirs(std::optional<std::string> kms_endpoint) {
  std::string api;
  // Without an endpoint the config has no "api" section. With one, the upload endpoint points at
  // port 1 on loopback.
  if (kms_endpoint) {
    std::string quoted;
    json::append_quoted(quoted, *kms_endpoint);
    api = R"(,"api":{"uploadEndpoint":"http://127.0.0.1:1","kmsEndpoint":)" + quoted + "}";
  }
  write_file(
      resources_.path() / "config.json",
      R"({"aws":{"region":"eu-west-2","cognito":{"userPoolId":"pool","userPoolClientId":"client"},)"
      R"("kms":{"keyPurpose":"datasets"}},"auth":{"loginWith":{"username":true,"email":false,)"
      R"("phone":false}},"financialYear":{"startMonth":4,"startDay":1})" +
          api + "}");
  // The previous value is saved so the destructor can restore it, or unset the variable if there
  // was none.
  if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved_xdg_ = old;
  ::setenv("XDG_CONFIG_HOME", user_.path().c_str(), 1);
}

ConfigDirs::~ConfigDirs() {
  if (saved_xdg_) {
    ::setenv("XDG_CONFIG_HOME", saved_xdg_->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

std::string make_token(const std::string& claims_json) {
  // Uses a fixed header and a fixed signature part. The claims are encoded as given, so tests can
  // build payloads that are not JSON.
  return base64url(R"({"alg":"RS256","typ":"JWT"})") + "." + base64url(claims_json) +
         ".c2lnbmF0dXJl";
}

std::string token_with_groups(const std::string& groups_json) {
  // groups_json is spliced in raw, so it may be any JSON value, including a non-list.
  return make_token(R"({"sub":"user-1","cognito:groups":)" + groups_json + "}");
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // A nullopt value unsets the variable. Either way the prior value comes back on destruction.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input,
                       const std::map<std::string, std::optional<std::string>>& env) {
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  // Three pipes, one each for the child's stdin, stdout and stderr.
  if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // After dup2 the child closes all six pipe ends, so when the parent closes the stdin write end
    // the child sees end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    // The env overrides apply only in the child after fork, so the test process keeps its own
    // environment. A nullopt value removes the variable.
    for (const auto& [name, value] : env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ProgramRun run;
  // The readers start before any input is written, so a child that fills its stdout or stderr pipe
  // cannot stall while the parent is still writing.
  std::thread out_reader([&] { run.out = read_all_fd(out[0]); });
  std::thread err_reader([&] { run.err = read_all_fd(err[0]); });
  std::string_view rest(input);
  while (!rest.empty()) {
    ssize_t n = ::write(in[1], rest.data(), rest.size());
    // A failed or zero-byte write stops feeding input, and the rest is dropped.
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

// Line breaks are dropped, a last line without one is kept, and a trailing newline adds no empty
// line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace dv::test
