/*
 * Implements the archive test helpers: a self-deleting temporary folder, whole-file read and write
 * that throw on failure, sorted folder listings, a shell runner that captures standard output and
 * exit status, and hex rendering of bytes. read_archive ties these together. It runs
 * read_archive.py through run_shell and parses the JSON report the script prints. It then reads
 * each member's data from files named 0, 1, 2 and so on, which the script leaves in a temporary
 * folder.
 */
#include "archive_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "model/json/record.h"

namespace dv::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "dv-archive-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in the string's own buffer; on failure it throws, since no folder
  // exists to clean up.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner rights are added back first so remove_all can enter a folder whose permissions a test
  // lowered; the error_code overloads keep the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // The stream state is checked after the write, so a failed open and a failed write both raise.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // directory_iterator yields entries in no set order; sorting makes the list comparable to a
  // fixed vector.
  std::sort(names.begin(), names.end());
  return names;
}

std::string run_shell(const std::string& command, int* exit_code) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  int status = ::pclose(pipe);
  // pclose returns a wait status; a command ended by a signal reports -1 instead of an exit code.
  if (exit_code != nullptr) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

const json::Value& ReadBack::member(std::size_t i) const {
  // Indexes the report's members array; at throws std::out_of_range for an index past its end.
  return report.find("members")->as_array().at(i);
}

ReadBack read_archive(const std::string& archive) {
  TempDir out;
  int code = 0;
  std::string text =
      run_shell("/usr/bin/python3 '" TEST_SOURCE_DIR "/tests/archive/read_archive.py' '" + archive +
                    "' '" + out.path().string() + "'",
                &code);
  // A non-zero exit throws before parsing, so a script failure never shows up as a JSON error.
  if (code != 0) throw std::runtime_error("read_archive.py failed on " + archive);
  auto report = json::parse(text);
  if (!report) throw std::runtime_error("read_archive.py output: " + report.error());
  ReadBack back{*report, {}};
  // One data file per reported member, in archive order; the count comes from the report, not from
  // the folder.
  for (std::size_t i = 0; i < report->find("members")->as_array().size(); ++i) {
    back.data.push_back(read_file((out.path() / std::to_string(i)).string()));
  }
  return back;
}

std::string hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    // High nibble, then low nibble, in lowercase: byte 0x1f gives "1f". Iterating as unsigned char
    // keeps bytes above 0x7f from shifting as negative values.
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace dv::test
