/*
 * Serves a request from the embedded asset table: resolve_asset_key turns the path into a table
 * key, decompress_asset restores the stored bytes, and for pages serve_asset swaps each style
 * placeholder for a fresh nonce and builds the policy with page_policy. The placeholder and each
 * nonce are both 24 characters, so replacing one never shifts the recorded offsets of the others.
 */
#include "assets/asset_server.h"

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace dv::assets {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A malformed escape is kept as it is rather than refusing the request.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Only a '%' followed by two hex digits is decoded, so "a%20b" gives "a b" while "%zz" or a
    // trailing "%2" stays as written.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string fresh_nonce() {
  std::array<unsigned char, 18> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1)
    throw std::runtime_error("no random bytes for a style nonce");
  std::array<unsigned char, 25> text{};
  // Eighteen bytes encode to exactly 24 base64 characters with no '=' padding; the 25-byte array
  // also holds the NUL that EVP_EncodeBlock adds.
  EVP_EncodeBlock(text.data(), raw.data(), static_cast<int>(raw.size()));
  return std::string(reinterpret_cast<const char*>(text.data()), 24);
}

void add_sources(std::string& policy, std::string_view directive,
                 const std::vector<std::string>& sources) {
  // With no sources the policy is left untouched and no directive is added.
  if (sources.empty()) return;
  std::string extra;
  for (const auto& s : sources) extra.append(" ").append(s);
  // Directives are separated by ';'; find the one whose name matches exactly.
  std::size_t start = 0;
  // The <= lets the loop visit an empty last segment after a trailing ';' and then stop.
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string::npos) end = policy.size();
    std::size_t name_begin = policy.find_first_not_of(' ', start);
    if (name_begin != std::string::npos && name_begin < end) {
      std::size_t name_end = policy.find(' ', name_begin);
      if (name_end == std::string::npos || name_end > end) name_end = end;
      if (std::string_view(policy).substr(name_begin, name_end - name_begin) == directive) {
        // Sources go before the directive's trailing blanks: "script-src 'self' " with 'sha256-a'
        // becomes "script-src 'self' 'sha256-a' ".
        std::size_t insert_at = end;
        while (insert_at > name_begin && policy[insert_at - 1] == ' ') --insert_at;
        policy.insert(insert_at, extra);
        return;
      }
    }
    start = end + 1;
  }
  if (!policy.empty()) policy.append("; ");
  policy.append(directive).append(extra);
}

}  // namespace

std::string page_policy(std::string_view policy, const std::vector<std::string>& script_sources,
                        const std::vector<std::string>& style_sources) {
  std::string out(policy);
  add_sources(out, "script-src", script_sources);
  add_sources(out, "style-src", style_sources);
  return out;
}

std::optional<std::string> resolve_asset_key(const AssetTable& table,
                                             std::string_view request_path, PathForm form) {
  std::string_view raw = request_path;
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  // Decoding happens after the trailing slash is dropped, so an encoded "%2F" at the end survives
  // as a "/" in the path.
  std::string path = form == PathForm::encoded ? percent_decode(raw) : std::string(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // For "/docs/" the path is "docs", so the keys tried are "/docs", "/docs.html",
  // "/docs/index.html" and "/index.html".
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    "/index.html"};
  for (const auto& key : candidates)
    if (table.find(key) != nullptr) return key;
  return std::nullopt;
}

Result<std::string> decompress_asset(const AssetEntry& entry) {
  // The buffer is sized to the recorded length; output of any other length is treated as damage.
  std::string out(entry.size, '\0');
  std::size_t decoded = out.size();
  auto rc = BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &decoded,
                                    reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size)
    return fail("decompress asset " + std::string(entry.key) + ": damaged data");
  return out;
}

Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view policy,
                                  std::string_view request_path, PathForm form) {
  auto key = resolve_asset_key(table, request_path, form);
  if (!key) return fail("asset not found: " + std::string(request_path));
  // Cannot be null: the key came from a successful lookup in the same table.
  const AssetEntry* entry = table.find(*key);
  auto body = decompress_asset(*entry);
  if (!body) return body.take_error();
  AssetResponse out{*key, std::string(entry->content_type), std::move(*body), std::nullopt};
  if (entry->page) {
    // The build's script-file digests come first, then the page's own element digests.
    std::vector<std::string> scripts(table.script_hashes.begin(), table.script_hashes.end());
    scripts.insert(scripts.end(), entry->script_hashes.begin(), entry->script_hashes.end());
    std::vector<std::string> styles;
    for (std::size_t offset : entry->nonce_offsets) {
      // Each offset must still point at the placeholder text, otherwise the page is refused rather
      // than given a broken nonce.
      if (offset + style_nonce_placeholder.size() > out.body.size() ||
          out.body.compare(offset, style_nonce_placeholder.size(), style_nonce_placeholder) != 0)
        return fail("serve " + *key + ": style nonce placeholder missing");
      std::string nonce = fresh_nonce();
      out.body.replace(offset, nonce.size(), nonce);
      styles.push_back("'nonce-" + nonce + "'");
    }
    out.policy = page_policy(policy, scripts, styles);
  }
  return out;
}

}  // namespace dv::assets
