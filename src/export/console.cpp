/*
 * Writes each line with its newline in one fwrite, then flushes stdout at once.
 */
#include "export/console.h"

#include <cstdio>
#include <string>

namespace dv::exports {

void print_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace dv::exports
