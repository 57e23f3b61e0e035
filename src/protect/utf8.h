// UTF-8 checks and character counting for protected values.
//
// validate_utf8 names the first fault the way decrypted values report it:
//   "invalid utf-8 sequence of {n} bytes from index {i}"
//   "incomplete utf-8 byte sequence from index {i}"
// where {i} is where the faulty sequence starts and {n} the length of its
// maximal invalid prefix (1 to 3). Pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/result.h"

namespace dv::protect {

Status validate_utf8(std::string_view bytes);

bool is_ascii(std::string_view text);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t count_chars(std::string_view text);

// Byte offset of character number `chars` (clamped to the text's end).
std::size_t char_offset(std::string_view text, std::size_t chars);

}  // namespace dv::protect
