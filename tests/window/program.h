// Runs one program as a child for a test: its environment given in full,
// standard output collected line by line and standard error as text, by a
// reader thread, so a test can wait for a line or for the exit. A child
// still running when the Program goes away is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace dv::test {

class Program {
 public:
  Program(const std::filesystem::path& exe, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The first output line starting with `prefix`, once it has come; none
  // when the time is up or the program ended without it.
  std::optional<std::string> wait_for_line(std::string_view prefix,
                                           std::chrono::milliseconds timeout);
  // The exit code (128 + signal when killed by one); none if still running.
  // Once the program has ended, its output is read to the end before this
  // returns (unless processes it started still hold the streams open for
  // longer than a few seconds).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  std::string err();
  std::vector<std::string> lines();

 private:
  void read_loop(int out_fd, int err_fd);

  pid_t pid_ = -1;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::string partial_;
  std::string err_;
  bool streams_closed_ = false;
  std::optional<int> exit_code_;
  std::thread reader_;
};

}  // namespace dv::test
