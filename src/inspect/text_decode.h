// Whole-file text decoding and the line rules of the CSV checks.
//
// decode_text_file reads a whole file and decodes it by its byte-order
// mark: UTF-8, UTF-16LE or UTF-16BE after a mark (malformed input replaced
// by U+FFFD); without a mark, valid UTF-8 as it is and anything else as
// windows-1252, named "windows-1252 (detected)". It fails only with the
// system's read error. Lines are cut at "\n" with a "\r" before it dropped;
// a final "\n" starts no further line. Pure apart from the file read;
// thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dv::inspect {

struct DecodedText {
  std::string text;  // UTF-8
  std::string encoding;
};

Result<DecodedText> decode_text_file(const std::filesystem::path& path);
DecodedText decode_bytes(std::string bytes);

// The first `limit` lines of `text`.
std::vector<std::string_view> first_lines(std::string_view text, std::size_t limit);
// Line feeds, plus one when characters follow the last of them.
std::size_t count_lines(std::string_view text);

}  // namespace dv::inspect
