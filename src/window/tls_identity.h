// A fresh self-signed TLS certificate for the loopback asset server: an
// ECDSA P-256 key and a certificate for the IP address 127.0.0.1, valid
// for a day around now, both as PEM text. Made at every start and never
// stored; the web view trusts exactly this certificate for that host.
// Thread-safe.
#pragma once

#include <string>

#include "core/result.h"

namespace dv::window {

struct TlsIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
};

Result<TlsIdentity> make_loopback_tls_identity();

}  // namespace dv::window
