// Console diagnostics of the database commands: one whole line at a time,
// progress to standard output and failures to standard error (the headless
// host points both at its diagnostics stream). Thread-safe.
#pragma once

#include <string_view>

namespace dv::db {

void console_line(std::string_view line);
void console_error(std::string_view line);

}  // namespace dv::db
