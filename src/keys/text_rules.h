// Text rules of the keys module: Unicode white-space trimming and full
// Unicode lower-casing (ICU, with an ASCII fast path). Pure functions,
// thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace dv::keys {

// Removes Unicode White_Space characters from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-case mapping of UTF-8 text ("İ" becomes "i̇").
std::string to_lower_full(std::string_view text);

}  // namespace dv::keys
