// ValueCipher: AES-256-GCM over single text values, the "_encrypted" form of
// protected cells.
//
// aes_gcm_cipher makes one cipher per run from a 32-byte key (else
// "Key must be 32 bytes for AES-256"); the key schedule and GHASH subkey are
// computed once. The stored form of a value is the standard base64 text of
// nonce (12 random bytes, fresh per value) || ciphertext || tag (16 bytes),
// with empty associated data; the empty text encrypts and decrypts to itself.
// Failures are returned as text:
//   "Encryption failed: {e}", "Base64 decode failed: {e}",
//   "Invalid encrypted data: too short", "Decryption failed: {e}",
//   "UTF-8 conversion failed: {e}".
// Thread-safe: one cipher is shared by reference by all threads of a run
// without a lock; each thread gets its own OpenSSL context, made on its first
// use and freed (and wiped) with the cipher. The cipher keeps no copy of the
// key outside those contexts.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace dv::protect {

constexpr std::size_t aes_key_bytes = 32;
constexpr std::size_t gcm_tag_bytes = 16;

class ValueCipher {
 public:
  ValueCipher(ValueCipher&&) noexcept;
  ValueCipher& operator=(ValueCipher&&) noexcept;
  ~ValueCipher();

  struct Impl;

 private:
  explicit ValueCipher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;

  friend Result<ValueCipher> aes_gcm_cipher(std::span<const std::uint8_t> key);
  friend Status aes_gcm_encrypt_append(const ValueCipher&, std::string_view, std::string&);
  friend Result<std::string> aes_gcm_decrypt(const ValueCipher&, std::string_view);
};

Result<ValueCipher> aes_gcm_cipher(std::span<const std::uint8_t> key);

Result<std::string> aes_gcm_encrypt(const ValueCipher& cipher, std::string_view value);

// As aes_gcm_encrypt, appending the stored form to `out`; on failure `out`
// is left as it was.
Status aes_gcm_encrypt_append(const ValueCipher& cipher, std::string_view value, std::string& out);

Result<std::string> aes_gcm_decrypt(const ValueCipher& cipher, std::string_view stored);

}  // namespace dv::protect
