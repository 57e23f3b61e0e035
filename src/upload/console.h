// Console lines and text helpers of the upload module: one whole line per
// call on standard output, flushed at once; system error texts in the
// form "{message} (os error {code})"; Unicode white-space trimming; the
// leading characters of a reply body. Never pass a token. Thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dv::upload {

void print_line(std::string_view line);

std::string os_error_text(int code);

// Removes Unicode White_Space characters from both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text);

// UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The first `count` characters (code points) of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count);

bool is_valid_utf8(std::string_view text);

}  // namespace dv::upload
