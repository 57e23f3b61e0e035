// UTF-8 checks for values read from databases: whether bytes are valid
// UTF-8, and a lossy copy with U+FFFD for each invalid sequence. Pure.
#pragma once

#include <string>
#include <string_view>

namespace dv::db {

bool is_valid_utf8(std::string_view s);
std::string lossy_utf8(std::string_view s);

}  // namespace dv::db
