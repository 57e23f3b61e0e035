/*
 * Writes each line and its newline with one fwrite from a single buffer, then flushes the stream.
 */
#include "keys/console.h"

#include <cstdio>
#include <string>

namespace dv::keys {
namespace {

void print_line(std::FILE* stream, std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void print_out(std::string_view line) { print_line(stdout, line); }
void print_err(std::string_view line) { print_line(stderr, line); }

}  // namespace dv::keys
