// UTF-8 checks for file and path texts. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace dv::config {

bool is_valid_utf8(std::string_view bytes);

// The text with each maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace dv::config
