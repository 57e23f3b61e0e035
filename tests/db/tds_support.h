// Test helpers for the SQL Server suites: the TLS identities of the peer
// (made once per build folder), the peer process (tests/db/tds_peer.py
// over tests/peers/tds_server.py) with its request log, and runs of the
// headless host with the test CA as the system's roots.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/json/record.h"
#include "model/json/value.h"
#include "model/json/writer.h"

extern char** environ;

namespace dv::db::testing {

namespace fs = std::filesystem;

inline std::string unique_name(const std::string& stem) {
  static int counter = 0;
  return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// ca.pem, localhost.*, selfsigned.*, wronghost.* (tests/peers/make_tls.sh),
// made once and shared by the test processes of this build folder.
inline const fs::path& tls_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::path(TEST_BINARY_DIR) / "tests" / "tds-tls";
    fs::create_directories(d.parent_path());
    int lock = ::open((d.string() + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ::flock(lock, LOCK_EX);
    fs::path done = d / "done";
    // The identities are valid for 30 days; renew them well before.
    bool fresh = fs::exists(done) && fs::last_write_time(done) > fs::file_time_type::clock::now() -
                                                                     std::chrono::hours(24 * 20);
    if (!fresh) {
      fs::remove_all(d);
      std::string cmd = std::string(TEST_SOURCE_DIR) + "/tests/peers/make_tls.sh " + d.string();
      if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_tls.sh failed");
      std::ofstream(done) << "ok\n";
    }
    ::close(lock);
    return d;
  }();
  return dir;
}

inline std::string tls_file(const std::string& name) { return (tls_dir() / name).string(); }

// A loopback address other than 127.0.0.1, so that a peer can take UDP port
// 1434 (the SQL Server Browser's) without meeting another test's.
inline std::string random_loopback() {
  std::random_device rd;
  std::uniform_int_distribution<int> part(2, 254);
  return "127." + std::to_string(part(rd)) + "." + std::to_string(part(rd)) + "." +
         std::to_string(part(rd));
}

// One running peer; stopped (and its ports freed) when destroyed.
class TdsPeer {
 public:
  explicit TdsPeer(std::vector<std::string> args, bool browser = false)
      : log_(fs::temp_directory_path() / unique_name("dv-tds-log")) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(TEST_SOURCE_DIR) + "/tests/db/tds_peer.py",
                                     "--port",
                                     "0",
                                     "--log",
                                     log_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start the peer");
    }
    out_ = ::fdopen(out[0], "r");
    port_ = read_port("LISTENING ");
    if (browser) browser_port_ = read_port("BROWSER ");
  }
  ~TdsPeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = 0;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (out_ != nullptr) std::fclose(out_);
    fs::remove(log_);
  }
  TdsPeer(const TdsPeer&) = delete;
  TdsPeer& operator=(const TdsPeer&) = delete;

  int port() const { return port_; }
  int browser_port() const { return browser_port_; }

  // Every logged request, in order.
  std::vector<json::Value> log() const {
    std::vector<json::Value> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      auto v = json::parse(line);
      if (v) out.push_back(std::move(*v));
    }
    return out;
  }
  std::vector<json::Value> events(const std::string& event) const {
    std::vector<json::Value> out;
    for (auto& v : log()) {
      if (v.find("event") && v.find("event")->as_string() == event) out.push_back(v);
    }
    return out;
  }
  // The text of every batch, in order, less the session settings each
  // connection sends first.
  std::vector<std::string> batches() const {
    std::vector<std::string> out;
    for (auto& v : events("batch")) {
      const std::string& sql = v.find("sql")->as_string();
      if (sql.rfind("SET ANSI_NULLS ON", 0) != 0) out.push_back(sql);
    }
    return out;
  }

 private:
  int read_port(const std::string& prefix) {
    char line[256];
    if (out_ == nullptr || std::fgets(line, sizeof line, out_) == nullptr) {
      throw std::runtime_error("the peer did not start (is a port in use?)");
    }
    std::string s(line);
    if (s.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected peer output: " + s);
    return std::stoi(s.substr(prefix.size()));
  }

  fs::path log_;
  pid_t pid_ = 0;
  FILE* out_ = nullptr;
  int port_ = 0;
  int browser_port_ = 0;
};

// The peer's usual identity: signed by the test CA for localhost.
inline std::vector<std::string> trusted_cert() {
  return {"--cert", tls_file("localhost.pem"), "--key", tls_file("localhost.key")};
}

inline std::vector<std::string> with(std::vector<std::string> a,
                                     const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct HostRun {
  std::map<long long, json::Value> replies;  // id -> the whole reply object
  std::string console;                       // the host's standard error
  std::string raw;                           // its standard output
};

// Runs the host on protocol lines with the test CA as the root store.
inline HostRun run_host(const std::vector<std::string>& lines) {
  fs::path input = fs::temp_directory_path() / unique_name("dv-tds-in");
  fs::path errors = fs::temp_directory_path() / unique_name("dv-tds-err");
  {
    std::ofstream in(input);
    for (const auto& l : lines) in << l << "\n";
  }
  std::string cmd = "SSL_CERT_FILE=" + tls_file("ca.pem") + " " + std::string(TEST_BINARY_DIR) +
                    "/bin/davevozorar-host < " + input.string() + " 2> " + errors.string();
  HostRun run;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) run.raw.append(buf, n);
    ::pclose(p);
  }
  std::ifstream err(errors);
  std::stringstream ss;
  ss << err.rdbuf();
  run.console = ss.str();
  std::istringstream out(run.raw);
  std::string line;
  while (std::getline(out, line)) {
    auto v = json::parse(line);
    if (v && v->find("id") && v->find("id")->is_number()) {
      run.replies[static_cast<long long>(v->find("id")->to_f64())] = std::move(*v);
    }
  }
  fs::remove(input);
  fs::remove(errors);
  return run;
}

inline std::string quoted(const std::string& s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

// A SQL Server description for the peer's login, with extra members.
inline std::string sqlserver_config(const std::string& host, int port,
                                    const std::string& extra = "",
                                    const std::string& password = "dv_test_pw",
                                    const std::string& database = "dv_test") {
  return "{\"db_type\":\"sqlserver\",\"host\":" + quoted(host) +
         ",\"port\":" + std::to_string(port) + ",\"database\":" + quoted(database) +
         ",\"username\":\"dv_test\",\"password\":" + quoted(password) +
         ",\"use_connection_string\":false" + extra + "}";
}

inline std::string command(int id, const std::string& cmd, const std::string& args) {
  return "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + cmd + "\",\"args\":" + args + "}";
}

}  // namespace dv::db::testing
