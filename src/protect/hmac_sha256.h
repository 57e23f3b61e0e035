// HmacSha256: HMAC-SHA-256 under one key, keyed once per run.
//
// make() hashes the two key blocks once; every value then starts from
// copies of those states, so a short value costs two block compressions.
// The key bytes are not kept; the prepared states are wiped when the object
// goes. Thread-safe: share one object by reference between any number of
// threads (mac() only reads it).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace dv::protect {

constexpr std::size_t hmac_sha256_bytes = 32;

class HmacSha256 {
 public:
  static Result<HmacSha256> make(std::span<const std::uint8_t> key);

  HmacSha256(HmacSha256&&) noexcept;
  HmacSha256& operator=(HmacSha256&&) noexcept;
  ~HmacSha256();

  // False only when OpenSSL fails, which a prepared state does not do in
  // practice.
  bool mac(std::string_view data, std::array<std::uint8_t, hmac_sha256_bytes>& out) const;

  struct Impl;

 private:
  explicit HmacSha256(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dv::protect
