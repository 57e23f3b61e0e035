/*
 * Checks parse_version and compare_versions. Ordering follows semantic versions: numbers compare
 * as integers, a pre-release sorts before its release, pre-release identifiers compare one by one,
 * and build metadata is ignored. Malformed text is refused with an error naming the text and the
 * reason.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace dv::update {
namespace {

TEST(VersionOrder, ComparesAsSemanticVersions) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"2.14.0", "2.14.0", 0},
      {"2.15.0", "2.14.0", 1},
      {"2.14.1", "2.14.0", 1},
      {"3.0.0", "2.99.99", 1},
      {"2.9.0", "2.14.0", -1},        // numeric, not text order
      {"2.14.0-rc.1", "2.14.0", -1},  // a pre-release comes before its release
      {"2.15.0-rc.1", "2.14.0", 1},
      {"2.14.0-rc.2", "2.14.0-rc.10", -1},
      {"2.14.0-alpha", "2.14.0-1", 1},   // numeric identifiers sort first
      {"2.14.0-rc", "2.14.0-rc.1", -1},  // fewer identifiers sort first
      {"2.14.0+build.7", "2.14.0", 0},   // build metadata is ignored
      {"18446744073709551615.0.0", "2.14.0", 1},
  };
  // Each pair is compared both ways, so swapping the arguments must flip the sign of the result.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = parse_version(c.a);
    auto b = parse_version(c.b);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(compare_versions(*a, *b), c.expected);
    EXPECT_EQ(compare_versions(*b, *a), -c.expected);
  }
}

TEST(VersionOrder, RefusesMalformedVersions) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Leading zeros are refused in both core numbers and numeric pre-release identifiers. An empty
  // identifier, as in "rc..1", or an empty part after '-' or '+', is malformed.
  const Case cases[] = {
      {"2.14", "invalid version `2.14`: expected MAJOR.MINOR.PATCH"},
      {"v2.15.0", "invalid version `v2.15.0`: expected a number"},
      {"2.014.0", "invalid version `2.014.0`: leading zero in a number"},
      {"2.14.0-", "invalid version `2.14.0-`: malformed pre-release"},
      {"2.14.0-rc..1", "invalid version `2.14.0-rc..1`: malformed pre-release"},
      {"2.14.0-01", "invalid version `2.14.0-01`: leading zero in a number"},
      {"2.14.0+", "invalid version `2.14.0+`: malformed build metadata"},
      {"18446744073709551616.0.0", "invalid version `18446744073709551616.0.0`: number too large"},
      {"", "invalid version ``: expected MAJOR.MINOR.PATCH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_version(c.text);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), c.error);
  }
}

}  // namespace
}  // namespace dv::update
