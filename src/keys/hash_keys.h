// The two hash keys of one export run.
//
// fetch_pseudonymisation_key reads `api.kmsEndpoint` from "config.json"
// afresh and asks the key service for the organisation's pseudonymisation
// key (client id from the request, else from the token's groups).
// prepare_hash_keys gives an export its keys before its first row: the
// anonymisation key is the caller's when it is exactly 32 bytes, else 32
// fresh random bytes for this run only; the pseudonymisation key is fetched
// only when needed, and a failure to fetch it fails the call. Keys live in
// wiped holders and are never printed. Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "appconfig/app_paths.h"
#include "core/result.h"
#include "model/secret.h"
#include "protect/hash_keys.h"
#include "protect/secret_bytes.h"

namespace dv::keys {

inline constexpr std::string_view pseudonymisation_token_missing =
    "id_token required to fetch the pseudonymisation key";

// Exactly 32 bytes. Failures: pseudonymisation_token_missing, "kmsEndpoint
// not configured in config.json api section", and those of
// request_pseudonymisation_key.
Result<protect::SecretBytes> fetch_pseudonymisation_key(
    const config::AppPaths& paths, const std::optional<Secret>& id_token,
    const std::optional<std::string>& client_id);

struct HashKeyBytes {
  std::optional<protect::SecretBytes> pseudonymisation_key;
  std::optional<protect::SecretBytes> anonymisation_key;
};

Result<HashKeyBytes> prepare_hash_key_bytes(
    const config::AppPaths& paths, const std::optional<Secret>& id_token,
    const std::optional<std::string>& client_id,
    std::optional<std::span<const std::uint8_t>> anonymisation_key, bool needs_pseudonymisation_key,
    bool needs_anonymisation_key);

// As prepare_hash_key_bytes, keyed for hashing.
Result<protect::HashKeys> prepare_hash_keys(
    const config::AppPaths& paths, const std::optional<Secret>& id_token,
    const std::optional<std::string>& client_id,
    std::optional<std::span<const std::uint8_t>> anonymisation_key, bool needs_pseudonymisation_key,
    bool needs_anonymisation_key);

}  // namespace dv::keys
