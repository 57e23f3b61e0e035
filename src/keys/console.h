// Console lines of the keys module: one whole line per call, flushed at
// once so that lines of standard output and standard error keep their
// order. Never pass a key, password key or token. Thread-safe.
#pragma once

#include <string_view>

namespace dv::keys {

void print_out(std::string_view line);
void print_err(std::string_view line);

}  // namespace dv::keys
