/*
 * Serialises console lines across threads. Each line gets its newline first, then is written and
 * flushed under one mutex, so lines from concurrent commands never interleave.
 */
#include "db/console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace dv::db {
namespace {

std::mutex console_mutex;

void write_line(std::FILE* out, std::string_view line) {
  std::string text(line);
  text += '\n';
  std::lock_guard lock(console_mutex);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

void console_line(std::string_view line) { write_line(stdout, line); }
void console_error(std::string_view line) { write_line(stderr, line); }

}  // namespace dv::db
