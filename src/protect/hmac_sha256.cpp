#include "protect/hmac_sha256.h"

// The one-shot SHA-256 routines work on a plain state that can be copied;
// OpenSSL 3 marks them deprecated in favour of EVP, whose per-call lookups
// cost more than hashing a short value.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>

namespace dv::protect {
namespace {

constexpr std::size_t block_bytes = 64;

}  // namespace

// The states after the inner and the outer key block: every value starts
// from copies of them, so it costs its own blocks and one more only.
struct HmacSha256::Impl {
  SHA256_CTX inner;
  SHA256_CTX outer;

  ~Impl() {
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
  }
};

HmacSha256::HmacSha256(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;
HmacSha256::~HmacSha256() = default;

Result<HmacSha256> HmacSha256::make(std::span<const std::uint8_t> key) {
  std::uint8_t block[block_bytes] = {};
  if (key.size() > block_bytes) {
    SHA256(key.data(), key.size(), block);
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  std::uint8_t pad[block_bytes];
  auto impl = std::make_unique<Impl>();
  bool ok = true;
  for (std::size_t i = 0; i < block_bytes; ++i) pad[i] = block[i] ^ 0x36;
  ok = ok && SHA256_Init(&impl->inner) == 1 && SHA256_Update(&impl->inner, pad, block_bytes) == 1;
  for (std::size_t i = 0; i < block_bytes; ++i) pad[i] = block[i] ^ 0x5c;
  ok = ok && SHA256_Init(&impl->outer) == 1 && SHA256_Update(&impl->outer, pad, block_bytes) == 1;
  OPENSSL_cleanse(block, sizeof block);
  OPENSSL_cleanse(pad, sizeof pad);
  if (!ok) return fail("HMAC-SHA-256 key setup failed");
  return HmacSha256(std::move(impl));
}

bool HmacSha256::mac(std::string_view data,
                     std::array<std::uint8_t, hmac_sha256_bytes>& out) const {
  SHA256_CTX ctx = impl_->inner;
  std::uint8_t inner_hash[SHA256_DIGEST_LENGTH];
  bool ok =
      SHA256_Update(&ctx, data.data(), data.size()) == 1 && SHA256_Final(inner_hash, &ctx) == 1;
  ctx = impl_->outer;
  ok = ok && SHA256_Update(&ctx, inner_hash, sizeof inner_hash) == 1 &&
       SHA256_Final(out.data(), &ctx) == 1;
  // What is left in the copy is the key-derived state only when a step
  // failed; it goes either way.
  OPENSSL_cleanse(&ctx, sizeof ctx);
  return ok;
}

}  // namespace dv::protect
