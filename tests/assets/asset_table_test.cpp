/*
 * Tests the asset table of a static site against the fixture files it was built from. It checks
 * how request paths map to keys, and that files and aliases serve their stored bytes with their
 * content types. It also checks how HTML pages get their policy. asset_test_site supplies the
 * table, and fixture reads the matching source file so that each served body can be compared with
 * the original. For pages, the policy starts from `policy`: script-src gains hashes of the site's
 * script files and of each script element, and style-src gains fresh nonces, which are also
 * written into the page.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "assets/asset_server.h"
#include "page_scan.h"

namespace dv::assets {
const AssetTable& asset_test_site();

namespace {

constexpr const char* policy = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'";

// Reads a file of the fixture site by its path below the site folder; a file that cannot be opened
// reads as empty.
std::string fixture(const std::string& rel) {
  std::ifstream in(std::string(TEST_SOURCE_DIR) + "/tests/fixtures/assets/site" + rel,
                   std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AssetTable, RequestPathsResolveToKeys) {
  struct Case {
    const char* path;
    const char* key;
  };
  // Folders resolve to their index.html and extensionless paths to a .html file, while unknown or
  // undecodable paths fall back to /index.html. Percent escapes are decoded before matching, so
  // %5B and %5D reach the bracketed key.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/auth/login", "/auth/login/index.html"},
      {"/auth/login/", "/auth/login/index.html"},
      {"/start", "/start.html"},
      {"/config.json", "/config.json"},
      // A real dataset id never matches the bracketed key.
      {"/data-extract/dataset/ds_123", "/index.html"},
      {"/data-extract/dataset/%5BdatasetId%5D", "/data-extract/dataset/[datasetId]/index.html"},
      {"/no/such/file.js", "/index.html"},
      {"/bad%zzescape", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(resolve_asset_key(asset_test_site(), c.path).value_or("none"), c.key);
  }
  // A path the server has decoded already is not decoded a second time.
  EXPECT_EQ(resolve_asset_key(asset_test_site(), "/data-extract/dataset/[datasetId]", PathForm::decoded),
            "/data-extract/dataset/[datasetId]/index.html");
  // With PathForm::decoded the %63 stays literal, so no key matches and the fallback applies.
  EXPECT_EQ(resolve_asset_key(asset_test_site(), "/%63onfig.json", PathForm::decoded), "/index.html");
}

TEST(AssetTable, FilesAndAliasesServeTheirBytes) {
  struct Case {
    const char* key;
    const char* file;
    const char* type;
  };
  // Aliases such as /app.html and /config.production.json report their own key but serve another
  // file's bytes and type.
  const Case cases[] = {
      {"/config.json", "/config.json", "application/json"},
      {"/config.production.json", "/config.json", "application/json"},
      {"/favicon.svg", "/favicon.svg", "image/svg+xml"},
      {"/_next/static/chunks/main.js", "/_next/static/chunks/main.js", "text/javascript"},
      {"/app.html", "/index.html", "text/html"},
      {"/404.html", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = serve_asset(asset_test_site(), policy, c.key);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->key, c.key);
    EXPECT_EQ(r->body, fixture(c.file));
    EXPECT_EQ(r->content_type, c.type);
    // Only text/html responses carry a policy.
    EXPECT_EQ(r->policy.has_value(), std::string(c.type) == "text/html");
  }
  // Aliases share the stored bytes rather than a copy.
  const auto& t = asset_test_site();
  // Equal data pointers show that both keys refer to one stored blob.
  EXPECT_EQ(t.find("/app.html")->compressed.data(), t.find("/index.html")->compressed.data());
  EXPECT_EQ(t.find("/config.production.json")->compressed.data(),
            t.find("/config.json")->compressed.data());
}

TEST(AssetTable, PagePolicyListsFileDigestsThenThePagesScripts) {
  auto r = serve_asset(asset_test_site(), policy, "/");
  ASSERT_TRUE(r) << r.error();
  // The script files in key order, then one source per script element of
  // the page: the file script (empty text) and the data script.
  std::string expected_scripts = "script-src 'self' " + sha256_source(fixture("/_next/static/chunks/main.js")) +
                                 " " + sha256_source(fixture("/_next/static/chunks/other.js")) + " " +
                                 sha256_source("") + " " + sha256_source("{\"page\":\"/\"}");
  // The hashes join the existing script-src in place, and default-src and style-src stay as given.
  EXPECT_EQ(*r->policy, "default-src 'self'; " + expected_scripts +
                            "; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(r->body, fixture("/index.html"));
}

TEST(AssetTable, EachPageResponseGetsFreshMatchingStyleNonces) {
  std::set<std::string> seen;
  for (int round = 0; round < 2; ++round) {
    auto r = serve_asset(asset_test_site(), policy, "/start.html");
    ASSERT_TRUE(r) << r.error();
    // 24 base64 characters without padding, which encode 18 bytes.
    std::regex attr("nonce=\"([A-Za-z0-9+/]{24})\"");
    std::vector<std::string> in_body;
    for (std::sregex_iterator it(r->body.begin(), r->body.end(), attr), end; it != end; ++it)
      in_body.push_back((*it)[1]);
    ASSERT_EQ(in_body.size(), 2u);
    // The page's two style elements get different nonces, listed in style-src in page order.
    EXPECT_NE(in_body[0], in_body[1]);
    std::string styles = "style-src 'self' 'unsafe-inline' 'nonce-" + in_body[0] + "' 'nonce-" +
                         in_body[1] + "'";
    EXPECT_NE(r->policy->find(styles), std::string::npos) << *r->policy;
    // The inline redirect script of start.html is hashed into script-src as well.
    EXPECT_NE(r->policy->find(sha256_source(
                  "setTimeout(function () { window.location = './index.html'; }, 1000);")),
              std::string::npos);
    // Across both rounds every nonce is new, so nonces are drawn per response rather than stored
    // in the table.
    for (const auto& n : in_body) EXPECT_TRUE(seen.insert(n).second) << "nonce reused: " << n;
    // Apart from the nonce attributes the page is served as written.
    std::string plain = std::regex_replace(r->body, std::regex(" nonce=\"[^\"]*\""), "");
    EXPECT_EQ(plain, fixture("/start.html"));
  }
}

TEST(AssetTable, PolicyDirectivesAreExtendedOrAdded) {
  // Missing script-src and style-src directives are appended at the end, in that order.
  EXPECT_EQ(page_policy("default-src 'self'", {"'sha256-a'"}, {"'nonce-b'"}),
            "default-src 'self'; script-src 'sha256-a'; style-src 'nonce-b'");
  // The source is inserted before the directive's trailing space, and script-src-elem is left
  // alone, so only the whole directive name matches.
  EXPECT_EQ(page_policy("script-src-elem x; script-src 'self' ; img-src *", {"'sha256-a'"}, {}),
            "script-src-elem x; script-src 'self' 'sha256-a' ; img-src *");
}

TEST(AssetTable, MissingAndDamagedAssetsFail) {
  const unsigned char garbage[] = {0xff, 0xfe, 0x00, 0x01};
  // A hand-built entry whose stored bytes are not valid compressed data.
  const AssetEntry entries[] = {{"/x.txt", "text/plain", {garbage, sizeof garbage}, 10, false, {}, {}}};
  AssetTable table{entries, {}};
  // Serving by key does no fallback: an absent key fails with its name in the message.
  auto missing = serve_asset(table, policy, "/y.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "asset not found: /y.txt");
  auto damaged = serve_asset(table, policy, "/x.txt");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(), "decompress asset /x.txt: damaged data");
}

}  // namespace
}  // namespace dv::assets
