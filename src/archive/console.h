// Console lines of the dataset archive: one whole line per call on
// standard output, flushed at once. Lines show paths, names and counts.
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace dv::archive {

void print_line(std::string_view line);

// The text of an operating-system error: its message, then " (os error N)".
std::string os_error_text(int code);

}  // namespace dv::archive
