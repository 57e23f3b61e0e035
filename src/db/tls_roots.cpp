#include "db/tls_roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/handle.h"

namespace dv::db {
namespace {

int close_file(std::FILE* f) { return std::fclose(f); }
using File = Handle<std::FILE, &close_file>;

constexpr const char* no_roots = "TLS requested but no system root certificates could be loaded: ";

}  // namespace

Result<std::string> system_root_bundle() {
  const char* env = std::getenv(X509_get_default_cert_file_env());
  std::string path = env && *env ? env : X509_get_default_cert_file();
  File f{std::fopen(path.c_str(), "r")};
  if (!f) return fail(no_roots + ("could not open '" + path + "': " + std::strerror(errno)));
  int count = 0;
  // Blocks that do not parse end the read; the certificates before them count.
  while (X509* cert = PEM_read_X509(f.get(), nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++count;
  }
  // The read stops on an error left in the thread's queue; drop it so that
  // the TLS library does not report it later as its own.
  ERR_clear_error();
  if (count == 0) return fail(no_roots + ("no certificate found in '" + path + "'"));
  return path;
}

}  // namespace dv::db
