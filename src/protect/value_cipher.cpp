/*
 * Encrypts and decrypts single text values with AES-256-GCM through OpenSSL. aes_gcm_cipher keys
 * one encrypting and one decrypting context as prototypes. On its first use, each thread clones
 * them into its own context, and each value then only sets a nonce before sealing or opening.
 * Encryption lays out nonce, ciphertext and tag in one buffer and appends its base64 text.
 * Decryption decodes that text, splits the same layout, has OpenSSL check the tag, and then checks
 * the plaintext's UTF-8.
 */
#include "protect/value_cipher.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/handle.h"
#include "protect/base64.h"
#include "protect/nonce_source.h"
#include "protect/utf8.h"

namespace dv::protect {
namespace {

using CipherCtx = Handle<EVP_CIPHER_CTX, &EVP_CIPHER_CTX_free>;
using CipherAlg = Handle<EVP_CIPHER, &EVP_CIPHER_free>;

// One fixed text for every failure of the cipher routine itself: it must not
// hint at why (a wrong key and an altered text look the same).
constexpr const char* cipher_failure = "authenticated cipher operation failed";

// OpenSSL takes int lengths; longer values go through in slices.
constexpr std::size_t slice_bytes = std::size_t{1} << 30;

// Fetched on the first call and kept for the process; initialisation of a function-local static is
// thread-safe. A null result is caught by aes_gcm_cipher.
const EVP_CIPHER* aes_256_gcm() {
  static CipherAlg alg(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  return alg.get();
}

// Returns a null handle when allocation or the copy fails; callers turn a null context into the
// generic cipher failure.
CipherCtx clone_ctx(const EVP_CIPHER_CTX* proto) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (ctx && EVP_CIPHER_CTX_copy(ctx.get(), proto) != 1) ctx.reset();
  return ctx;
}

bool run_update(EVP_CIPHER_CTX* ctx, bool encrypt, std::uint8_t* out, const std::uint8_t* in,
                std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    // Each call passes at most 2^30 bytes, which fits an int; a 3 GiB value goes through as three
    // 1 GiB slices.
    int chunk = static_cast<int>(std::min(slice_bytes, n - done));
    int written = 0;
    int rc = encrypt ? EVP_EncryptUpdate(ctx, out + done, &written, in + done, chunk)
                     : EVP_DecryptUpdate(ctx, out + done, &written, in + done, chunk);
    // GCM writes exactly as many bytes as it reads on each update, so any other count is treated
    // as failure.
    if (rc != 1 || written != chunk) return false;
    done += static_cast<std::size_t>(chunk);
  }
  return true;
}

}  // namespace

struct ValueCipher::Impl {
  // Keyed once; every thread copies these, so the key schedule and the GHASH
  // subkey are never recomputed per value.
  CipherCtx encrypt_proto;
  CipherCtx decrypt_proto;
  // local() builds a thread's context with the constructor's lambda on that thread's first use and
  // keeps it, null included, until the cipher is destroyed.
  tbb::enumerable_thread_specific<CipherCtx> encrypt_ctx;
  tbb::enumerable_thread_specific<CipherCtx> decrypt_ctx;

  Impl(CipherCtx enc, CipherCtx dec)
      : encrypt_proto(std::move(enc)),
        decrypt_proto(std::move(dec)),
        encrypt_ctx([this] { return clone_ctx(encrypt_proto.get()); }),
        decrypt_ctx([this] { return clone_ctx(decrypt_proto.get()); }) {}
};

ValueCipher::ValueCipher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ValueCipher::ValueCipher(ValueCipher&&) noexcept = default;
ValueCipher& ValueCipher::operator=(ValueCipher&&) noexcept = default;
ValueCipher::~ValueCipher() = default;

Result<ValueCipher> aes_gcm_cipher(std::span<const std::uint8_t> key) {
  if (key.size() != aes_key_bytes) return fail("Key must be 32 bytes for AES-256");
  const EVP_CIPHER* alg = aes_256_gcm();
  CipherCtx enc(EVP_CIPHER_CTX_new());
  CipherCtx dec(EVP_CIPHER_CTX_new());
  // The contexts are keyed with no IV; each value sets its own nonce later, so these hold only the
  // key state.
  if (alg == nullptr || !enc || !dec ||
      EVP_EncryptInit_ex(enc.get(), alg, nullptr, key.data(), nullptr) != 1 ||
      EVP_DecryptInit_ex(dec.get(), alg, nullptr, key.data(), nullptr) != 1) {
    return fail_step("Cipher setup failed", cipher_failure);
  }
  return ValueCipher(std::make_unique<ValueCipher::Impl>(std::move(enc), std::move(dec)));
}

Status aes_gcm_encrypt_append(const ValueCipher& cipher, std::string_view value, std::string& out) {
  // An empty value appends nothing, which matches aes_gcm_decrypt turning an empty stored text
  // back into an empty value.
  if (value.empty()) return ok();
  const auto failed = [] { return fail_step("Encryption failed", cipher_failure); };
  CipherCtx& ctx = cipher.impl_->encrypt_ctx.local();
  if (!ctx) return failed();

  const std::size_t n = value.size();
  // Example: "abc" gives 12 + 3 + 16 = 31 bytes, which fits the stack buffer, and base64 then
  // appends 44 characters.
  const std::size_t total = nonce_bytes + n + gcm_tag_bytes;
  // Short values (the usual case) are sealed on the stack.
  std::uint8_t small[512];
  std::vector<std::uint8_t> large;
  std::uint8_t* raw = small;
  if (total > sizeof small) {
    large.resize(total);
    raw = large.data();
  }
  int tail = 0;
  // The tag is asked for by its parameter directly: the control call would
  // translate itself into the same request by name lookups on every value.
  OSSL_PARAM tag[] = {OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG,
                                                        raw + nonce_bytes + n, gcm_tag_bytes),
                      OSSL_PARAM_construct_end()};
  // The order matters: the nonce fills the first bytes, re-init with null cipher and key keeps the
  // key and sets only that IV, and the ciphertext follows the nonce. Final must write nothing
  // (tail 0), and then the tag fills the last 16 bytes. `out` is only touched after every step
  // succeeds.
  if (!draw_nonce(raw) || EVP_EncryptInit_ex2(ctx.get(), nullptr, nullptr, raw, nullptr) != 1 ||
      !run_update(ctx.get(), true, raw + nonce_bytes,
                  reinterpret_cast<const std::uint8_t*>(value.data()), n) ||
      EVP_EncryptFinal_ex(ctx.get(), raw + nonce_bytes + n, &tail) != 1 || tail != 0 ||
      EVP_CIPHER_CTX_get_params(ctx.get(), tag) != 1) {
    return failed();
  }
  base64_encode_append(std::span<const std::uint8_t>(raw, total), out);
  return ok();
}

Result<std::string> aes_gcm_encrypt(const ValueCipher& cipher, std::string_view value) {
  std::string out;
  if (auto st = aes_gcm_encrypt_append(cipher, value, out); !st) return st.take_error();
  return out;
}

Result<std::string> aes_gcm_decrypt(const ValueCipher& cipher, std::string_view stored) {
  if (stored.empty()) return std::string();
  std::vector<std::uint8_t> raw;
  if (auto st = base64_decode_into(stored, raw); !st)
    return fail_step("Base64 decode failed", st.error());
  // Fewer bytes than a nonce gets its own message; a length between the nonce and nonce plus tag
  // (e.g. 20) gets the generic failure.
  if (raw.size() < nonce_bytes) return fail("Invalid encrypted data: too short");
  const auto failed = [] { return fail_step("Decryption failed", cipher_failure); };
  if (raw.size() < nonce_bytes + gcm_tag_bytes) return failed();

  CipherCtx& ctx = cipher.impl_->decrypt_ctx.local();
  if (!ctx) return failed();
  // Example: 31 decoded bytes leave n = 3 bytes of ciphertext between nonce and tag.
  const std::size_t n = raw.size() - nonce_bytes - gcm_tag_bytes;
  std::string plain(n, '\0');
  auto* plain_bytes = reinterpret_cast<std::uint8_t*>(plain.data());
  int tail = 0;
  // OpenSSL decrypts before it checks the tag; the plaintext stays in this
  // buffer and is wiped unless the tag matches.
  bool good = EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, raw.data()) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(gcm_tag_bytes),
                                  raw.data() + nonce_bytes + n) == 1 &&
              run_update(ctx.get(), false, plain_bytes, raw.data() + nonce_bytes, n) &&
              EVP_DecryptFinal_ex(ctx.get(), plain_bytes + n, &tail) == 1 && tail == 0;
  if (!good) {
    if (n > 0) OPENSSL_cleanse(plain.data(), n);
    return failed();
  }
  // The plaintext is wiped on this path too, so bytes that failed the UTF-8 check are not left in
  // the freed buffer.
  if (auto st = validate_utf8(plain); !st) {
    OPENSSL_cleanse(plain.data(), n);
    return fail_step("UTF-8 conversion failed", st.error());
  }
  return plain;
}

}  // namespace dv::protect
