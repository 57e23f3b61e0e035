// Runs tests/protect/crosscheck.py (the independent Python reference) over a
// list of byte strings and returns its output lines.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "protect/hex.h"

namespace dv::protect::testing {

// Cross-checks the C++ code against the Python script. run_crosscheck writes each item as
// lower-case hex, one per line, to a file named from the process id and a per-process counter. It
// feeds that file to the script with the given arguments, collects its standard output split on
// newlines, and deletes the file. If the pipe cannot be opened, the result is empty, and callers
// fail on their size checks.
inline std::string hex_of(std::string_view s) {
  return hex_lower({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

inline std::vector<std::string> run_crosscheck(const std::string& args,
                                               const std::vector<std::string>& items) {
  static int serial = 0;
  std::string input = std::string(TEST_BINARY_DIR) + "/crosscheck_in_" +
                      std::to_string(::getpid()) + "_" + std::to_string(serial++) + ".txt";
  {
    std::ofstream f(input, std::ios::binary);
    for (const auto& item : items) f << hex_of(item) << '\n';
  }
  std::string cmd = "/usr/bin/python3 " + std::string(TEST_SOURCE_DIR) +
                    "/tests/protect/crosscheck.py " + args + " < " + input;
  std::vector<std::string> lines;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::string line;
    int c;
    // Only lines ended by a newline are kept; text after the last newline is dropped.
    while ((c = std::fgetc(p)) != EOF) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
    ::pclose(p);
  }
  std::remove(input.c_str());
  return lines;
}

}  // namespace dv::protect::testing
