// Runs tests/peers/log_intake.py on a free loopback port for one test and
// reads back the requests it logged.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/json/record.h"
#include "model/json/value.h"

// Starts the Python intake script as a child on a free port, learns the port from the first line
// the script prints, and reads back the requests it appends to a JSON-lines log in a private
// temporary folder. The constructor blocks until that first line arrives. The destructor stops the
// child and deletes the folder. Requests are read by re-reading the log file, so one is visible
// only after the script has written it.
extern char** environ;

namespace dv::testing {

class IntakePeer {
 public:
  explicit IntakePeer(std::vector<std::string> options) {
    char dir_template[] = "/tmp/dv-log-intake.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir_template;
    log_ = dir_ / "requests.jsonl";
    // Port 0 lets the system choose a free port, which the script reports in its first line.
    std::vector<std::string> args = {"/usr/bin/python3",
                                     std::string(TEST_SOURCE_DIR) + "/tests/peers/log_intake.py",
                                     "--port",
                                     "0",
                                     "--log",
                                     log_.string()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error("could not start log_intake.py");
    }
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    if (line.rfind("LISTENING ", 0) != 0) throw std::runtime_error("log_intake.py: " + line);
    // The text after the ten characters of "LISTENING " is the port number.
    port_ = std::stoi(line.substr(10));
  }

  ~IntakePeer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  IntakePeer(const IntakePeer&) = delete;
  IntakePeer& operator=(const IntakePeer&) = delete;

  // Defaults to the loopback address. A test may pass another host that reaches the same listener.
  std::string url(const char* host = "127.0.0.1") const {
    return std::string("http://") + host + ":" + std::to_string(port_);
  }

  // Every logged request, in arrival order.
  std::vector<json::Value> requests() const {
    std::vector<json::Value> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
      // Lines that fail to parse are skipped rather than ending the read.
      auto v = json::parse(line);
      if (v) out.push_back(std::move(*v));
    }
    return out;
  }

  // Waits until at least n requests are logged (or the deadline passes).
  std::vector<json::Value> wait_for(
      std::size_t n, std::chrono::milliseconds deadline = std::chrono::seconds(20)) const {
    const auto until = std::chrono::steady_clock::now() + deadline;
    auto got = requests();
    // Re-reads the whole log every 20 ms. When the deadline passes it returns whatever it has, so
    // callers must check the size.
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      got = requests();
    }
    return got;
  }

 private:
  std::filesystem::path dir_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace dv::testing
