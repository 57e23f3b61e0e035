/*
 * Checks minisign signatures with OpenSSL's Ed25519. The key file and the signature file both
 * arrive as base64 of the whole file. Each is decoded and split by lines_of, and its key line or
 * signature line is decoded again into a fixed-size record with the algorithm in bytes 0-1 and the
 * key id in bytes 2-9. verify_signature then calls ed25519_verify twice with one key: first over
 * the data or its BLAKE2b-512 digest, then over the signature bytes plus the trusted comment.
 */
#include "update/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <optional>
#include <vector>

#include "core/handle.h"
#include "update/base64.h"

namespace dv::update {
namespace {

using PKey = Handle<EVP_PKEY, &EVP_PKEY_free>;
using MdCtx = Handle<EVP_MD_CTX, &EVP_MD_CTX_free>;

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::size_t signature_bytes = 64;
// Algorithm (2) + key id (8) + the rest.
constexpr std::size_t public_key_line_bytes = 2 + 8 + 32;
constexpr std::size_t signature_line_bytes = 2 + 8 + signature_bytes;

// Lines without their line ends; a file written on Windows ends them in CRLF.
std::vector<std::string_view> lines_of(std::string_view text) {
  // Example: "a\r\nb\n\n" gives "a", "b" and an empty line that the trailing loop drops. Blank
  // lines in the middle stay, so line positions are kept.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig,
                    std::string_view message) {
  // The 32 raw key bytes become an EVP_PKEY directly. Ed25519 takes the whole message, so no
  // digest is named and one EVP_DigestVerify call decides. Any allocation or init failure reads as
  // a mismatch.
  PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, signature_bytes,
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// None when OpenSSL cannot compute BLAKE2b-512; otherwise the raw digest bytes, not hex.
std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr) != 1)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Walks the bytes from last to first, so the id reads as a little-endian number: bytes 01 02 03
  // 04 05 06 07 08 print as 0807060504030201.
  for (std::size_t i = key_id.size(); i-- > 0;) {
    out.push_back(hex[key_id[i] >> 4]);
    out.push_back(hex[key_id[i] & 0xf]);
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view pubkey_file_base64) {
  auto bad = [](std::string_view why) { return fail_step("invalid public key", why); };
  auto file = detail::decode_base64(pubkey_file_base64);
  if (!file) return bad("not base64 text");
  auto lines = lines_of(*file);
  std::size_t at = 0;
  // The untrusted comment is optional, so a file holding only the key line is accepted.
  if (at < lines.size() && lines[at].starts_with(untrusted_prefix)) ++at;
  if (at >= lines.size()) return bad("no key line");
  auto raw = detail::decode_base64(lines[at]);
  if (!raw || raw->size() != public_key_line_bytes || raw->compare(0, 2, "Ed") != 0)
    return bad("the key line is not a minisign Ed25519 public key");
  PublicKey key;
  // Layout of the 42 bytes: algorithm "Ed" at 0-1, key id at 2-9 and key at 10-41.
  std::memcpy(key.key_id.data(), raw->data() + 2, key.key_id.size());
  std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
  return key;
}

Status verify_signature(const PublicKey& key, std::string_view signature_file_base64,
                        std::string_view data) {
  auto bad = [](std::string_view why) { return fail_step("invalid signature", why); };
  auto file = detail::decode_base64(signature_file_base64);
  if (!file) return bad("not base64 text");
  auto lines = lines_of(*file);
  // Only the first four lines are looked at; anything after them is ignored.
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) ||
      !lines[2].starts_with(trusted_prefix))
    return bad(
        "expected an untrusted comment, a signature line, a trusted comment and a global "
        "signature");
  auto sig_line = detail::decode_base64(lines[1]);
  if (!sig_line || sig_line->size() != signature_line_bytes) return bad("malformed signature line");
  auto global = detail::decode_base64(lines[3]);
  if (!global || global->size() != signature_bytes) return bad("malformed global signature");

  // The 74-byte signature line holds the algorithm at 0-1, the key id at 2-9 and the 64-byte
  // signature at 10-73.
  auto algorithm = std::string_view(*sig_line).substr(0, 2);
  bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") return bad("unsupported signature algorithm");

  std::array<std::uint8_t, 8> key_id{};
  std::memcpy(key_id.data(), sig_line->data() + 2, key_id.size());
  // A key id mismatch fails before any cryptography, without a step prefix, and names both ids in
  // key_id_text form.
  if (key_id != key.key_id)
    return fail("signature key id " + key_id_text(key_id) + " does not match the public key " +
                key_id_text(key.key_id));

  const auto* sig = reinterpret_cast<const std::uint8_t*>(sig_line->data() + 10);
  std::optional<std::string> digest;
  if (prehashed) {
    digest = blake2b512(data);
    if (!digest) return fail_step("signature verification failed", "BLAKE2b-512 is unavailable");
  }
  if (!ed25519_verify(key.key, sig, prehashed ? std::string_view(*digest) : data))
    return fail_step("signature verification failed", "the data does not match its signature");

  // The global signature covers the 64 signature bytes followed by the trusted comment without its
  // prefix. Changing the comment, or pairing it with another signature, therefore fails this
  // second check.
  std::string signed_comment(reinterpret_cast<const char*>(sig), signature_bytes);
  signed_comment.append(lines[2].substr(trusted_prefix.size()));
  if (!ed25519_verify(key.key, reinterpret_cast<const std::uint8_t*>(global->data()),
                      signed_comment))
    return fail_step("signature verification failed",
                     "the trusted comment does not match its signature");
  return ok();
}

}  // namespace dv::update
