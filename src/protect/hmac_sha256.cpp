#include "protect/hmac_sha256.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <tbb/enumerable_thread_specific.h>

#include "core/handle.h"

namespace dv::protect {
namespace {

using MacCtx = Handle<EVP_MAC_CTX, &EVP_MAC_CTX_free>;
using MacAlg = Handle<EVP_MAC, &EVP_MAC_free>;

EVP_MAC* hmac_alg() {
  static MacAlg alg(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  return alg.get();
}

}  // namespace

struct HmacSha256::Impl {
  MacCtx proto;
  tbb::enumerable_thread_specific<MacCtx> local;

  explicit Impl(MacCtx p)
      : proto(std::move(p)), local([this] { return MacCtx(EVP_MAC_CTX_dup(proto.get())); }) {}
};

HmacSha256::HmacSha256(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HmacSha256::HmacSha256(HmacSha256&&) noexcept = default;
HmacSha256& HmacSha256::operator=(HmacSha256&&) noexcept = default;
HmacSha256::~HmacSha256() = default;

Result<HmacSha256> HmacSha256::make(std::span<const std::uint8_t> key) {
  EVP_MAC* alg = hmac_alg();
  if (alg == nullptr) return fail("HMAC-SHA-256 unavailable");
  MacCtx ctx(EVP_MAC_CTX_new(alg));
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer for it.
  static const std::uint8_t no_key = 0;
  const std::uint8_t* key_ptr = key.empty() ? &no_key : key.data();
  if (!ctx || EVP_MAC_init(ctx.get(), key_ptr, key.size(), params) != 1) {
    return fail("HMAC-SHA-256 key setup failed");
  }
  return HmacSha256(std::make_unique<Impl>(std::move(ctx)));
}

bool HmacSha256::mac(std::string_view data, std::array<std::uint8_t, hmac_sha256_bytes>& out) const {
  MacCtx& ctx = impl_->local.local();
  if (!ctx) return false;
  std::size_t len = 0;
  // Init without a key restarts from the keyed state kept in the context.
  return EVP_MAC_init(ctx.get(), nullptr, 0, nullptr) == 1 &&
         EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
         EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) == 1 && len == out.size();
}

}  // namespace dv::protect
