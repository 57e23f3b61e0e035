// The operating system's trusted root certificates for TLS connections.
//
// system_root_bundle names the PEM bundle to trust: SSL_CERT_FILE when set
// (so tests can supply their own CA), else the system's default bundle. It
// fails with "TLS requested but no system root certificates could be
// loaded: {errors}" when the bundle cannot be read or holds no certificate
// that parses. Thread-safe.
#pragma once

#include <string>

#include "core/result.h"

namespace dv::db {

Result<std::string> system_root_bundle();

}  // namespace dv::db
