// HashKeys: the two hash keys of one export run, each optional and each
// keyed once (HmacSha256), lent read-only to every row and thread.
//
// The pseudonymisation key hashes pseudonymised columns; the anonymisation
// key hashes token-anonymised ones. make_hash_keys fails only when OpenSSL
// cannot set up HMAC-SHA-256.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/result.h"
#include "protect/hmac_sha256.h"

namespace dv::protect {

struct HashKeys {
  std::optional<HmacSha256> pseudonymisation_key;
  std::optional<HmacSha256> anonymisation_key;
};

Result<HashKeys> make_hash_keys(std::optional<std::span<const std::uint8_t>> pseudonymisation_key,
                                std::optional<std::span<const std::uint8_t>> anonymisation_key);

}  // namespace dv::protect
