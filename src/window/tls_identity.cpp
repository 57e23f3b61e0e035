/*
 * Makes the loopback certificate in one pass: generate a P-256 key, fill in and self-sign an X509,
 * then write both as PEM into memory BIOs and copy the text out. Every OpenSSL object is held by a
 * Handle, so each early return frees what was already made. Any failure reports the first queued
 * OpenSSL error under one step name.
 */
#include "window/tls_identity.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/handle.h"

namespace dv::window {
namespace {

using Key = Handle<EVP_PKEY, &EVP_PKEY_free>;
using Cert = Handle<X509, &X509_free>;
using Bio = Handle<BIO, &BIO_free>;
using Ext = Handle<X509_EXTENSION, &X509_EXTENSION_free>;

// Only the oldest queued error is read; any later entries stay on the thread's queue.
std::string ssl_error() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The pointer is into the BIO's own buffer and is not terminated, so the returned length bounds
  // the copy.
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

bool add_ext(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Ext ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

}  // namespace

Result<TlsIdentity> make_loopback_tls_identity() {
  constexpr const char* step = "make the asset server's certificate";
  Key key(EVP_EC_gen("P-256"));
  if (!key) return fail_step(step, ssl_error());
  Cert cert(X509_new());
  if (!cert) return fail_step(step, ssl_error());
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return fail_step(step, ssl_error());
  // Clearing the top bit of the 16 big-endian bytes keeps the DER serial positive.
  serial[0] &= 0x7f;  // a positive serial number
  Handle<BIGNUM, &BN_free> bn(BN_bin2bn(serial, sizeof serial, nullptr));
  // Validity runs from twelve hours before now to a day after now, 36 hours in all.
  constexpr long day_seconds = 24 * 60 * 60;
  // Version value 2 means X.509 v3, which the extensions added below require.
  bool built = bn && X509_set_version(cert.get(), 2) == 1 &&
               BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) != nullptr &&
               X509_gmtime_adj(X509_getm_notBefore(cert.get()), -day_seconds / 2) != nullptr &&
               X509_gmtime_adj(X509_getm_notAfter(cert.get()), day_seconds) != nullptr &&
               X509_set_pubkey(cert.get(), key.get()) == 1;
  X509_NAME* name = X509_get_subject_name(cert.get());
  // The subject also becomes the issuer, which makes the certificate self-signed. The IP subject
  // alternative name is what the client matches for 127.0.0.1. Signing comes last because it
  // covers every field set before it.
  built = built &&
          X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                     0) == 1 &&
          X509_set_issuer_name(cert.get(), name) == 1 &&
          add_ext(cert.get(), NID_subject_alt_name, "IP:127.0.0.1") &&
          add_ext(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
          add_ext(cert.get(), NID_ext_key_usage, "serverAuth") &&
          X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!built) return fail_step(step, ssl_error());

  Bio cert_bio(BIO_new(BIO_s_mem())), key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1)
    return fail_step(step, ssl_error());
  return TlsIdentity{bio_text(cert_bio.get()), bio_text(key_bio.get())};
}

}  // namespace dv::window
