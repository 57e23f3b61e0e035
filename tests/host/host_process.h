// Runs build/bin/davevozorar-host as a child process: feeds it input
// lines, closes its standard input and collects standard output (the
// protocol), standard error and the exit code.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dv::test {

struct HostRun {
  int exit_code = -1;
  std::vector<std::string> out_lines;
  std::string err;
};

struct HostEnv {
  // Variables to set (a value) or remove (nullopt) for the child.
  std::map<std::string, std::optional<std::string>> vars;
};

HostRun run_host(const std::vector<std::string>& args, const std::string& input,
                 const HostEnv& env = {});

// The lines of `err` that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& err, const std::string& prefix);

// A fresh folder under the temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::string& content);
std::string read_file(const std::filesystem::path& p);

// A stand-in for the desktop opener: an executable "xdg-open" in `dir`
// that appends each argument it gets, one per line, to `log`.
void write_opener_stub(const std::filesystem::path& dir, const std::filesystem::path& log);

}  // namespace dv::test
