// Console lines of the exports: one whole line per call on standard output,
// flushed at once. Lines show paths, counts and causes, never a key, token,
// password hash or cell value. Thread-safe.
#pragma once

#include <string_view>

namespace dv::exports {

void print_line(std::string_view line);

}  // namespace dv::exports
