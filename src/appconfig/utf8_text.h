// UTF-8 checks for file and path texts. Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/utf8.h"

namespace dv::config {

inline bool is_valid_utf8(std::string_view bytes) { return utf8::is_valid_utf8(bytes); }

// The text with each maximal invalid sequence replaced by U+FFFD.
inline std::string utf8_lossy(std::string_view bytes) { return utf8::lossy_utf8(bytes); }

}  // namespace dv::config
