// Clean-up of telemetry texts before an event is queued.
//
// sanitize_telemetry_token keeps the first max_chars Unicode characters and
// turns every character outside ASCII letters, digits and "-", ".", ":", "_"
// into one "_" (the fallback when nothing is left). redact_sensitive replaces
// e-mail addresses, ten-digit identifiers (also NHS numbers written 3-3-4
// with spaces or hyphens) and runs of six or more digits, with Unicode-aware
// letters, digits and word boundaries, then cuts the text to at most 1024
// bytes on a character boundary. to_lower_hex writes two lowercase hex
// digits per byte. All are pure; the patterns are compiled once and shared,
// so every routine is thread-safe and runs in time linear in its input.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace dv::telemetry {

constexpr std::size_t max_field_value_bytes = 1024;

std::string sanitize_telemetry_token(std::string_view text, std::size_t max_chars,
                                     std::string_view fallback);
std::string redact_sensitive(std::string_view value);
std::string to_lower_hex(std::span<const unsigned char> bytes);

}  // namespace dv::telemetry
