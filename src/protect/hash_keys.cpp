/*
 * Each supplied key is keyed into its own HmacSha256, and an absent key leaves its slot empty. The
 * first setup failure is returned instead of a partly filled HashKeys.
 */
#include "protect/hash_keys.h"

namespace dv::protect {

Result<HashKeys> make_hash_keys(std::optional<std::span<const std::uint8_t>> pseudonymisation_key,
                                std::optional<std::span<const std::uint8_t>> anonymisation_key) {
  HashKeys keys;
  if (pseudonymisation_key) {
    auto mac = HmacSha256::make(*pseudonymisation_key);
    if (!mac) return mac.take_error();
    keys.pseudonymisation_key.emplace(std::move(*mac));
  }
  if (anonymisation_key) {
    auto mac = HmacSha256::make(*anonymisation_key);
    if (!mac) return mac.take_error();
    keys.anonymisation_key.emplace(std::move(*mac));
  }
  return keys;
}

}  // namespace dv::protect
