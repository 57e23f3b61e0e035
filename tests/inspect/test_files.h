// Temporary folders and files for the inspection tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace dv::inspect::testing {

// Each instance owns one new folder under the system temp directory, named from two random_device
// draws, and deletes it with its contents when destroyed.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("inspect-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    auto p = path_ / name;
    // The stream is a temporary, so it is flushed and closed before the path is returned; an
    // existing file is truncated.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::filesystem::path fixture(const std::string& name) {
  // TEST_SOURCE_DIR must be defined by the build.
  return std::filesystem::path(TEST_SOURCE_DIR) / "tests" / "fixtures" / "csv" / name;
}

}  // namespace dv::inspect::testing
