// Strict standard base64 decoding (RFC 4648 alphabet, "=" padding required
// to a multiple of four, no whitespace) for the key and signature texts of
// the updater. Internal to the update library. Pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dv::update::detail {

// The decoded bytes, or none when the text is not canonical base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace dv::update::detail
