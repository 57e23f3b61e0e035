/*
 * Supplies the hash keys of an export run. prepare_hash_key_bytes takes the anonymisation key from
 * the caller or from OpenSSL's generator, and fetches the pseudonymisation key from the key
 * service through fetch_pseudonymisation_key. prepare_hash_keys then hands the resulting bytes to
 * make_hash_keys as optional spans. Each key is produced only when its needs flag is set.
 */
#include "keys/hash_keys.h"

#include <openssl/rand.h>

#include "appconfig/endpoints.h"
#include "keys/client_id.h"
#include "keys/kms_client.h"

namespace dv::keys {

Result<protect::SecretBytes> fetch_pseudonymisation_key(
    const config::AppPaths& paths, const std::optional<Secret>& id_token,
    const std::optional<std::string>& client_id) {
  // The token is checked before the endpoint lookup, so a missing token fails without the
  // configuration being read.
  if (!id_token) return fail(std::string(pseudonymisation_token_missing));
  auto endpoint = config::kms_endpoint(paths);
  if (!endpoint) return endpoint.take_error();
  KmsClient client{
      KmsCredentials{*id_token, *endpoint, resolve_client_id(client_id, id_token->reveal())}};
  return request_pseudonymisation_key(client);
}

Result<HashKeyBytes> prepare_hash_key_bytes(
    const config::AppPaths& paths, const std::optional<Secret>& id_token,
    const std::optional<std::string>& client_id,
    std::optional<std::span<const std::uint8_t>> anonymisation_key, bool needs_pseudonymisation_key,
    bool needs_anonymisation_key) {
  constexpr std::size_t key_bytes = 32;
  HashKeyBytes keys;
  if (needs_anonymisation_key) {
    // A caller's key of any other length is not an error: a 16-byte key, for example, is ignored
    // and a fresh one is generated.
    if (anonymisation_key && anonymisation_key->size() == key_bytes) {
      keys.anonymisation_key.emplace(*anonymisation_key);
    } else {
      // OpenSSL's generator is per thread and seeded from the system.
      protect::SecretBytes fresh(key_bytes);
      // RAND_bytes returns 1 only on success, and any other result fails the whole call.
      if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
        return fail("Failed to generate the anonymisation key");
      keys.anonymisation_key.emplace(std::move(fresh));
    }
  }
  // The anonymisation key is settled first, so a failing fetch discards it along with the rest of
  // the result.
  if (needs_pseudonymisation_key) {
    auto key = fetch_pseudonymisation_key(paths, id_token, client_id);
    if (!key) return key.take_error();
    keys.pseudonymisation_key.emplace(std::move(*key));
  }
  return keys;
}

Result<protect::HashKeys> prepare_hash_keys(
    const config::AppPaths& paths, const std::optional<Secret>& id_token,
    const std::optional<std::string>& client_id,
    std::optional<std::span<const std::uint8_t>> anonymisation_key, bool needs_pseudonymisation_key,
    bool needs_anonymisation_key) {
  auto bytes = prepare_hash_key_bytes(paths, id_token, client_id, anonymisation_key,
                                      needs_pseudonymisation_key, needs_anonymisation_key);
  if (!bytes) return bytes.take_error();
  // Maps a missing key to a missing span. The spans point into bytes, which lives until this call
  // returns.
  auto span_of = [](const std::optional<protect::SecretBytes>& k)
      -> std::optional<std::span<const std::uint8_t>> {
    if (!k) return std::nullopt;
    return k->span();
  };
  return protect::make_hash_keys(span_of(bytes->pseudonymisation_key),
                                 span_of(bytes->anonymisation_key));
}

}  // namespace dv::keys
