// Counting the data lines of a text file before it is streamed.
//
// count_file_lines reads the file through a 64 KiB buffer and counts its
// lines: a line ends at "\n" (a "\r" alone does not end one), a last line
// without "\n" counts when it is not empty, and a line that is not UTF-8 is
// left out of the count. With has_headers one line is taken off for the
// header unless the count is 0. Failures: "Failed to open file for counting:
// {e}" and "Failed to read file for counting: {e}", {e} the system's text.
// Holds one buffer, not a line; thread-safe (no shared state).
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace dv::csv {

Result<std::uint64_t> count_file_lines(const std::filesystem::path& path, bool has_headers);

}  // namespace dv::csv
