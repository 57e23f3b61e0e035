/*
 * Turns the hex password hash into the password key, using decoded bytes of exactly the key length
 * as they are and hashing any other length with SHA-256.
 */
#include "protect/password_key.h"

#include <openssl/sha.h>

#include <algorithm>

#include "protect/hex.h"

namespace dv::protect {

Result<SecretBytes> key_from_password_hash(std::string_view password_hash) {
  auto decoded = hex_decode(password_hash);
  if (!decoded) return fail_step("Failed to decode password hash", decoded.error());
  if (decoded->size() == password_key_bytes) return std::move(*decoded);
  SecretBytes key(SHA256_DIGEST_LENGTH);
  SHA256(decoded->data(), decoded->size(), key.data());
  return key;
}

SecretBytes xor_keys(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  SecretBytes out(std::min(a.size(), b.size()));
  // Bytes past the shorter input are dropped, so an empty input gives an empty key.
  for (std::size_t i = 0; i < out.size(); ++i) out.data()[i] = a[i] ^ b[i];
  return out;
}

}  // namespace dv::protect
