// Release versions in the semantic-versioning form MAJOR.MINOR.PATCH with
// an optional "-pre.release" part and "+build" metadata, and their order:
// numbers compare numerically, a pre-release sorts before its release,
// pre-release identifiers compare numerically when both are digits and
// byte-wise otherwise, and build metadata is ignored. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dv::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers, empty for a release
};

// Fails with "invalid version `{text}`: {why}".
Result<Version> parse_version(std::string_view text);

// <0, 0 or >0 as a sorts before, equal to or after b.
int compare_versions(const Version& a, const Version& b);

}  // namespace dv::update
