// The password key of a protected export and its combination with the data
// key.
//
// key_from_password_hash takes the hex text the interface sends as
// `password_hash`: 32 decoded bytes are the key as they are, any other
// length (none included) goes through SHA-256. A bad text gives
// "Failed to decode password hash: {e}" with the hex decoder's cause.
// xor_keys combines two keys byte by byte over the shorter length.
// Pure functions, thread-safe; results are wiped holders.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.h"
#include "protect/secret_bytes.h"

namespace dv::protect {

constexpr std::size_t password_key_bytes = 32;

Result<SecretBytes> key_from_password_hash(std::string_view password_hash);

SecretBytes xor_keys(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace dv::protect
