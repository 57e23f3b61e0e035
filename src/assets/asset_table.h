// The table of web assets compiled into the executable: every file of one
// web build, Brotli-compressed, under its path key ("/index.html",
// "/_next/static/css/x.css"), with its content type; plus the content-
// security sources that let each page's scripts run: the digest of every
// script file, and for each page the digests of its script elements in
// document order. Style elements of a page carry a placeholder nonce at
// recorded offsets, replaced with a fresh nonce in each response.
//
// Tables are generated at build time (davevozorar_asset_table() in CMake)
// as constant data referenced in place; several keys may share one blob.
// Entries are sorted by key. Read-only, thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace dv::assets {

// Written into every style element of a page as nonce="..."; as long as the
// nonces that replace it (base64 of 18 random bytes).
inline constexpr std::string_view style_nonce_placeholder = "DvStyleNoncePlaceholder0";

struct AssetEntry {
  std::string_view key;
  std::string_view content_type;
  std::span<const unsigned char> compressed;
  std::size_t size = 0;  // uncompressed
  bool page = false;
  // Pages only: one "'sha256-...'" source per script element.
  std::span<const std::string_view> script_hashes;
  // Pages only: byte offsets of style_nonce_placeholder in the page.
  std::span<const std::size_t> nonce_offsets;
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  // One "'sha256-...'" source per script file of the build.
  std::span<const std::string_view> script_hashes;

  const AssetEntry* find(std::string_view key) const;
};

}  // namespace dv::assets
