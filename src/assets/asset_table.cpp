/*
 * Looks up a key by binary search, which relies on entries being sorted in byte-wise key order; a
 * miss gives null.
 */
#include "assets/asset_table.h"

#include <algorithm>

namespace dv::assets {

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

}  // namespace dv::assets
