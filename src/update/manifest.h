// The release manifest "latest.json": the published version, optional notes
// and publication date, and per platform the installer's address and its
// minisign signature (base64 text of the signature file).
//
// read_manifest takes the manifest text and this application's platform
// key and fails with "invalid update manifest: {why}" when the text is not
// JSON, the version is absent or not a version, or the platform's `url` or
// `signature` is missing. Pure function.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "update/version.h"

namespace dv::update {

struct Update {
  std::string version;
  Version parsed_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

Result<Update> read_manifest(std::string_view text, std::string_view platform);

}  // namespace dv::update
