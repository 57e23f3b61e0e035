// minisign signatures (Ed25519): reads a public key and checks a detached
// signature over a byte string.
//
// The public key is given as the standard base64 text of the whole
// public-key file ("untrusted comment: ..." line, then the key line). A
// signature is the standard base64 text of the whole signature file: an
// untrusted comment, the signature line (algorithm "ED" signs the BLAKE2b-512
// digest of the data, the legacy "Ed" the data itself), the trusted comment
// and its global signature (over the signature bytes and the comment).
// The signature's key id must be the key's, and both signatures must hold.
// Failures are texts naming what did not match; nothing is thrown. Pure
// functions, thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace dv::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Fails with "invalid public key: {why}".
Result<PublicKey> parse_public_key(std::string_view pubkey_file_base64);

// The key id as minisign prints it: 16 upper-case hex digits of the
// little-endian number.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Checks the signature over data. Fails with "invalid signature: {why}",
// "signature key id {id} does not match the public key {id}", or
// "signature verification failed: {what}".
Status verify_signature(const PublicKey& key, std::string_view signature_file_base64,
                        std::string_view data);

}  // namespace dv::update
