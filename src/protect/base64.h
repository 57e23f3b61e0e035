// Standard base64 (RFC 4648 alphabet, "=" padding) for protected values and
// wrapped keys.
//
// The decoder is strict: padding is required and canonical, and the unused
// low bits of the last symbol must be zero. Its error texts are part of the
// user-facing messages ("Base64 decode failed: {e}"), so they are fixed:
//   "Invalid symbol {byte}, offset {index}."
//   "Invalid last symbol {byte}, offset {index}."
//   "Invalid input length: {n}"
//   "Invalid padding"
// Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dv::protect {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// Appends the encoding to `out`, for callers that build a value in place.
void base64_encode_append(std::span<const std::uint8_t> bytes, std::string& out);

// Decodes into `out` (cleared first); on failure returns the decoder text.
Status base64_decode_into(std::string_view text, std::vector<std::uint8_t>& out);

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace dv::protect
