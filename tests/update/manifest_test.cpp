/*
 * Checks read_manifest, which parses update manifest JSON and takes the entry for one platform
 * key. It returns either the update's details or an error prefixed with "invalid update manifest:
 * ".
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

namespace dv::update {
namespace {

// Only the requested platform's entry is used, and unknown keys at either level are ignored. The
// version is also parsed into numbers, giving minor 15 from 2.15.0.
TEST(Manifest, ReadsThePlatformEntry) {
  auto update = read_manifest(R"({
    "version": "2.15.0", "notes": "Fixes", "pub_date": "2025-01-15T10:00:00Z",
    "platforms": {
      "linux-x86_64": {"url": "https://cdn.example/other", "signature": "other"},
      "windows-x86_64": {"url": "https://cdn.example/setup.exe", "signature": "c2ln", "extra": 1}
    },
    "unknown": true
  })",
                              "windows-x86_64");
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(update->version, "2.15.0");
  EXPECT_EQ(update->parsed_version.minor, 15u);
  EXPECT_EQ(update->notes, "Fixes");
  EXPECT_EQ(update->pub_date, "2025-01-15T10:00:00Z");
  EXPECT_EQ(update->url, "https://cdn.example/setup.exe");
  EXPECT_EQ(update->signature, "c2ln");

  // With only the required keys present, notes and pub_date come back empty rather than causing a
  // failure.
  auto bare = read_manifest(
      R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
      "windows-x86_64");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);
}

// Each row breaks one required piece. JSON syntax errors pass the parser's own message through
// with line and column, a version needs exactly three parts, and a null signature counts as
// missing.
TEST(Manifest, RefusesIncompleteManifests) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"not json", R"({"version": )",
       "invalid update manifest: EOF while parsing a value at line 1 column 12"},
      {"array", "[]", "invalid update manifest: expected a JSON object"},
      {"no version", R"({"platforms":{}})", "invalid update manifest: missing `version`"},
      {"number version", R"({"version":2})", "invalid update manifest: `version` is not a text"},
      {"bad version", R"({"version":"2.15"})",
       "invalid update manifest: invalid version `2.15`: expected MAJOR.MINOR.PATCH"},
      {"no platforms", R"({"version":"2.15.0"})", "invalid update manifest: missing `platforms`"},
      {"other platform only",
       R"({"version":"2.15.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "invalid update manifest: no entry for platform `windows-x86_64`"},
      {"no url", R"({"version":"2.15.0","platforms":{"windows-x86_64":{"signature":"s"}}})",
       "invalid update manifest: missing `url` for platform `windows-x86_64`"},
      {"no signature", R"({"version":"2.15.0","platforms":{"windows-x86_64":{"url":"u"}}})",
       "invalid update manifest: missing `signature` for platform `windows-x86_64`"},
      {"null signature",
       R"({"version":"2.15.0","platforms":{"windows-x86_64":{"url":"u","signature":null}}})",
       "invalid update manifest: missing `signature` for platform `windows-x86_64`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row asks for windows-x86_64, so a manifest listing only darwin-aarch64 fails on the
    // lookup.
    auto update = read_manifest(c.text, "windows-x86_64");
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error(), c.error);
  }
}

}  // namespace
}  // namespace dv::update
