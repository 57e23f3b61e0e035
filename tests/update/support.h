// Test helpers for the updater suites: a private temporary folder, running
// a program to its end, the update peer as a child process, and minisign
// key pairs and signatures made with Debian's minisign tool.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/json/record.h"

extern char** environ;

namespace dv::update::test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string base64(const std::string& bytes) {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                 (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(abc[(n >> s) & 63]);
  }
  if (i + 1 == bytes.size()) {
    unsigned n = (unsigned char)bytes[i] << 16;
    out += {abc[n >> 18], abc[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {abc[n >> 18], abc[(n >> 12) & 63], abc[(n >> 6) & 63], '='};
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "dv-update-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Runs a program found on PATH with stdin, stdout and stderr on /dev/null;
// returns its exit status (-1 when it could not run or was killed).
inline int run_quietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A minisign key pair made with `minisign -G` (no password) in dir.
struct KeyPair {
  fs::path public_file;
  fs::path secret_file;
  // The updater setting: base64 of the whole public-key file.
  std::string pubkey_setting() const { return base64(read_file(public_file)); }
};

inline KeyPair make_key_pair(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  if (run_quietly({"minisign", "-G", "-f", "-W", "-p", k.public_file, "-s", k.secret_file}) != 0)
    throw std::runtime_error("minisign -G failed");
  return k;
}

// Signs file with `minisign -S` (legacy form with `-l`); returns the
// signature file's path.
inline fs::path sign_file(const KeyPair& key, const fs::path& file, bool legacy = false,
                          const std::string& trusted_comment = "release build") {
  fs::path sig = file.string() + "." + key.public_file.stem().string() + (legacy ? ".legacy" : "") +
                 ".minisig";
  std::vector<std::string> argv = {"minisign", "-S", "-s", key.secret_file, "-m", file,
                                   "-x",       sig,  "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  if (run_quietly(argv) != 0) throw std::runtime_error("minisign -S failed");
  return sig;
}

// True when `minisign -V` accepts the signature.
inline bool minisign_accepts(const KeyPair& key, const fs::path& file, const fs::path& sig) {
  return run_quietly({"minisign", "-V", "-q", "-p", key.public_file, "-m", file, "-x", sig}) == 0;
}

// A child process whose first output line is "LISTENING <port>"; killed
// and reaped when dropped.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& argv) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start " + argv[0]);
    }
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    if (line.rfind("LISTENING ", 0) != 0) throw std::runtime_error("peer did not start: " + line);
    port_ = std::stoi(line.substr(10));
  }
  ~Peer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

inline std::string update_server_script() {
  return std::string(TEST_SOURCE_DIR) + "/tests/peers/update_server.py";
}

// The lines of a file, empty when it does not exist.
inline std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits up to timeout for a file to appear.
inline bool wait_for_file(const fs::path& p,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(p)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A stand-in installer: a shell script that writes its arguments, one per
// line, to record (through a temporary name, so a reader never sees half).
inline std::string recording_installer(const fs::path& record) {
  return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part'\nmv '" +
         record.string() + ".part' '" + record.string() + "'\n";
}

// What the update peer serves; the default is a newer release whose
// installer is the recording stand-in, signed with the release key.
struct PeerSetup {
  std::string version = "2.15.0";
  std::vector<std::string> faults;
  std::string installer_name = "davevozorar_2.15.0_x64-setup.exe";
  std::string installer_url;  // empty: the peer's own
  std::string content;        // empty: the recording stand-in
  bool other_signer = false;  // read by the caller, which picks the signing key
};
inline PeerSetup offering(std::string version) {
  PeerSetup s;
  s.version = std::move(version);
  return s;
}
inline PeerSetup with_fault(std::string fault) {
  PeerSetup s;
  s.faults = {std::move(fault)};
  return s;
}
inline PeerSetup serving(std::string name, std::string content = "") {
  PeerSetup s;
  s.installer_name = std::move(name);
  s.content = std::move(content);
  return s;
}
inline PeerSetup pointing_at(std::string url) {
  PeerSetup s;
  s.installer_url = std::move(url);
  return s;
}
inline PeerSetup signed_by_other_key() {
  PeerSetup s;
  s.other_signer = true;
  return s;
}

// Writes the installer into dir, signs it with signer and starts the peer
// logging to log (emptied first).
inline std::unique_ptr<Peer> start_update_peer(const fs::path& dir, const KeyPair& signer,
                                               const PeerSetup& s, const fs::path& record,
                                               const fs::path& log) {
  const fs::path installer = dir / s.installer_name;
  write_file(installer, s.content.empty() ? recording_installer(record) : s.content);
  const fs::path sig = sign_file(signer, installer);
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   update_server_script(),
                                   "--port",
                                   "0",
                                   "--log",
                                   log,
                                   "--version",
                                   s.version,
                                   "--installer",
                                   installer,
                                   "--installer-name",
                                   s.installer_name,
                                   "--signature",
                                   sig};
  for (const auto& f : s.faults) argv.insert(argv.end(), {"--fault", f});
  if (!s.installer_url.empty()) argv.insert(argv.end(), {"--installer-url", s.installer_url});
  fs::remove(log);
  return std::make_unique<Peer>(argv);
}

inline std::vector<json::Value> logged_requests(const fs::path& log) {
  std::vector<json::Value> out;
  for (const auto& line : read_lines(log)) out.push_back(*json::parse(line));
  return out;
}

}  // namespace dv::update::test
