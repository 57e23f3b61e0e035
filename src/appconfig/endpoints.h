// The back-end service addresses of "config.json", read afresh on every
// call through load_config (so a changed file takes effect at once; the
// loader prints its progress lines). Used by the key-service and upload
// code. Thread-safe.
#pragma once

#include <string>

#include "appconfig/app_paths.h"
#include "core/result.h"

namespace dv::config {

inline constexpr std::string_view kms_endpoint_missing =
    "kmsEndpoint not configured in config.json api section";
inline constexpr std::string_view upload_endpoint_missing =
    "uploadEndpoint not configured in config.json api section";

// `api.kmsEndpoint`. Fails with kms_endpoint_missing when the configuration
// cannot be loaded (the loader's own text is dropped), has no `api`
// section, or its kmsEndpoint is absent or empty.
Result<std::string> kms_endpoint(const AppPaths& paths);

// `api.uploadEndpoint`, with upload_endpoint_missing in the same cases.
Result<std::string> upload_endpoint(const AppPaths& paths);

}  // namespace dv::config
