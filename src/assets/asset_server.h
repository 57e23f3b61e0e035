// Answers a request of the page's origin from an asset table.
//
// serve_asset(table, policy, path): drops one trailing "/", percent-
// decodes (unless the server has done so already), then tries the path, the path + ".html", the path +
// "/index.html" and finally "/index.html"; the first key found is
// decompressed and returned with its content type. A page also gets its
// Content-Security-Policy: `policy` with the table's script-file digests
// and the page's own script digests added to "script-src", and one fresh
// nonce per style element (written into the page and added to
// "style-src" as 'nonce-...'). Fails with "asset not found: {path}" when
// no key matches (a table without "/index.html"), or with the
// decompression step when a blob is damaged. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.h"
#include "core/result.h"

namespace dv::assets {

struct AssetResponse {
  std::string key;
  std::string content_type;
  std::string body;
  std::optional<std::string> policy;  // pages only
};

enum class PathForm { encoded, decoded };

Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view policy,
                                  std::string_view request_path,
                                  PathForm form = PathForm::encoded);

// The key a request path resolves to, or none (no "/index.html" either).
std::optional<std::string> resolve_asset_key(const AssetTable& table,
                                             std::string_view request_path,
                                             PathForm form = PathForm::encoded);

// The uncompressed bytes of one entry.
Result<std::string> decompress_asset(const AssetEntry& entry);

// `policy` with `script_sources` appended to "script-src" and
// `style_sources` to "style-src" (each directive added when missing).
std::string page_policy(std::string_view policy, const std::vector<std::string>& script_sources,
                        const std::vector<std::string>& style_sources);

}  // namespace dv::assets
