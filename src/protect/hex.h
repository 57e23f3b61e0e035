// Hexadecimal text for hashes and keys.
//
// hex_decode reads two digits per byte (either case) and names its fault:
//   "Odd number of digits"
//   "Invalid character {c} at position {i}"  ({c} quoted as 'x', {i} 0-based)
// Pure functions, thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "protect/secret_bytes.h"

namespace dv::protect {

// Lowercase digits, most significant nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);
void hex_lower_append(std::span<const std::uint8_t> bytes, std::string& out);

// Key material is decoded straight into a wiped holder.
Result<SecretBytes> hex_decode(std::string_view text);

}  // namespace dv::protect
