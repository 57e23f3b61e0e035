// The test workbooks of make_workbooks.py, written once per test program
// into a temporary folder that is removed when the program ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace dv::test {

inline const std::filesystem::path& workbook_folder() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      path =
          std::filesystem::temp_directory_path() / ("xlsx-fixtures-" + std::to_string(::getpid()));
      std::filesystem::create_directories(path);
      std::string command = "/usr/bin/python3 '" + std::string(TEST_SOURCE_DIR) +
                            "/tests/xlsx/make_workbooks.py' '" + path.string() + "'";
      if (std::system(command.c_str()) != 0) ADD_FAILURE() << "make_workbooks.py failed";
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

inline std::string workbook(const std::string& name) { return (workbook_folder() / name).string(); }

}  // namespace dv::test
