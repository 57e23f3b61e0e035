// Test support for the archive suites: temporary folders, file helpers,
// archives read back by read_archive.py, and a runner for shell commands.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "model/json/value.h"

namespace dv::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void write_file(const std::string& path, const std::string& content);
std::string read_file(const std::string& path);
// Names of the entries of a folder, sorted.
std::vector<std::string> folder_entries(const std::filesystem::path& dir);

// An archive as Python's tarfile reads it: the report of read_archive.py
// and the data of each member, in archive order.
struct ReadBack {
  json::Value report;
  std::vector<std::string> data;
  const json::Value& member(std::size_t i) const;
};
ReadBack read_archive(const std::string& archive);

// Runs `command` through /bin/sh; returns its standard output.
std::string run_shell(const std::string& command, int* exit_code = nullptr);

// Hex of the bytes of `text`, as read_archive.py reports raw fields.
std::string hex(const std::string& text);

}  // namespace dv::test
