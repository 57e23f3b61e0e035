/*
 * Pulls a client name out of an identity token. The payload segment is decoded as base64url and
 * parsed as JSON, and its group names are matched by group_client. Every failure along the way
 * ends in an empty optional rather than an error.
 */
#include "keys/client_id.h"

#include <array>
#include <cstdint>

#include "keys/text_rules.h"
#include "model/json/record.h"

namespace dv::keys {
namespace {

// Maps each base64url symbol to its 6-bit value and every other byte, including "=", to -1.
constexpr std::array<std::int8_t, 256> make_url_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  for (int i = 0; i < 64; ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto url_table = make_url_table();

// Base64url without padding; the bits of the last symbol that carry no
// data must be zero.
std::optional<std::string> decode_unpadded(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    std::int8_t v = url_table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // Bits collect in `acc`, and a byte is emitted whenever eight are waiting; higher bits shift
    // out of the 32-bit word unused.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The leftover bits must be zero. "QQ" gives byte 0x41 with four zero bits left and passes,
  // while "QR" leaves 0001 and is rejected.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

// Base64url with canonical "=" padding.
std::optional<std::string> decode_padded(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pads = 0;
  while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
  std::string_view data = text.substr(0, text.size() - pads);
  // One "=" needs three data symbols and two need two. A third "=" stays in `data` and fails the
  // symbol lookup.
  if (pads > 0 && data.size() % 4 != 4 - pads) return std::nullopt;
  return decode_unpadded(data);
}

std::optional<std::string> group_client(std::string_view group) {
  std::string lowered = to_lower_full(group);
  constexpr std::string_view dash_users = "-users";
  if (lowered.size() > dash_users.size() && lowered.ends_with(dash_users))
    return lowered.substr(0, lowered.size() - dash_users.size());
  // Tried only when the lower-cased text lacks "-users", and it keeps the original letter case:
  // "AcmeUsers" gives "Acme", while "Acme-Users" gave "acme" above.
  if (group.size() > 5 && (group.ends_with("users") || group.ends_with("Users")))
    return std::string(group.substr(0, group.size() - 5));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> client_id_from_id_token(std::string_view token) {
  std::size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));

  auto bytes = decode_unpadded(payload);
  // The second attempt is what accepts a payload that already ends in "=" padding. The padding
  // added here only brings an unpadded length to a multiple of four for decode_padded.
  if (!bytes) {
    std::string padded(payload);
    if (padded.size() % 4 == 2) padded += "==";
    if (padded.size() % 4 == 3) padded += "=";
    bytes = decode_padded(padded);
  }
  if (!bytes) return std::nullopt;

  auto claims = json::parse(*bytes);
  if (!claims || claims->kind() != json::Value::Kind::object) return std::nullopt;
  const json::Value* groups = claims->find("cognito:groups");
  if (groups == nullptr || groups->kind() != json::Value::Kind::array) return std::nullopt;
  for (const json::Value& group : groups->as_array()) {
    if (group.kind() != json::Value::Kind::string) return std::nullopt;
    if (auto client = group_client(group.as_string())) return client;
  }
  return std::nullopt;
}

std::optional<std::string> resolve_client_id(const std::optional<std::string>& client_id,
                                             std::string_view id_token) {
  if (client_id) return client_id;
  return client_id_from_id_token(id_token);
}

}  // namespace dv::keys
