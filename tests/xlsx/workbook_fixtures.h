// The test workbooks of make_workbooks.py, written once per version of the
// script into the build folder and shared by every test program (a fresh
// folder is filled and then renamed into place, so that test programs run
// side by side never see half of it). Tests must not change them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace dv::test {

inline const std::filesystem::path& workbook_folder() {
  static const std::filesystem::path folder = [] {
    namespace fs = std::filesystem;
    const std::string script = std::string(TEST_SOURCE_DIR) + "/tests/xlsx/make_workbooks.py";
    std::ifstream in(script, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char version[32];
    std::snprintf(version, sizeof version, "%016zx", std::hash<std::string>{}(text));
    const fs::path done =
        fs::path(TEST_BINARY_DIR) / "tests" / ("xlsx-fixtures-" + std::string(version));
    if (fs::exists(done)) return done;
    const fs::path fresh = done.string() + ".tmp" + std::to_string(::getpid());
    fs::create_directories(fresh);
    const std::string command = "/usr/bin/python3 '" + script + "' '" + fresh.string() + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "make_workbooks.py failed";
    std::error_code ec;
    fs::rename(fresh, done, ec);
    if (ec) fs::remove_all(fresh, ec);  // another test program got there first
    return done;
  }();
  return folder;
}

inline std::string workbook(const std::string& name) { return (workbook_folder() / name).string(); }

}  // namespace dv::test
