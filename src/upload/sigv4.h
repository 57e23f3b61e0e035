// AWS Signature Version 4 for S3 requests sent in the header form
// (Authorization "AWS4-HMAC-SHA256 Credential=..., SignedHeaders=...,
// Signature=...").
//
// The caller gives the request as it will go on the wire: the method, the
// path already URI-encoded (uri_encode with slashes kept), the query
// already in canonical form (canonical_query), every header to be signed
// and the hex SHA-256 of the payload. sign() returns the Authorization
// value; the intermediate texts are exposed so that tests can compare them
// with published examples. The secret key is only read, never copied into
// a result; the derived signing key is wiped after use. Pure and
// thread-safe.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/secret.h"

namespace dv::upload::sigv4 {

struct Request {
  std::string method;
  std::string canonical_uri;    // encoded path, "/" when empty
  std::string canonical_query;  // from canonical_query()
  // Header names in any case; values as sent. Each name once.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string payload_sha256;  // lowercase hex
};

struct Credentials {
  std::string access_key_id;
  const Secret* secret_access_key = nullptr;
  std::string region;
  std::string service = "s3";
};

// URI encoding as SigV4 defines it: every byte except A-Z a-z 0-9 - . _ ~
// becomes %XX (upper-case hex); "/" is kept when keep_slash.
std::string uri_encode(std::string_view text, bool keep_slash);

// name=value pairs (unencoded) to the canonical query: each name and value
// URI-encoded, sorted by name then value, joined by "&"; a pair with no
// value is written "name=".
std::string canonical_query(std::vector<std::pair<std::string, std::string>> params);

std::string sha256_hex(std::span<const unsigned char> data);
inline std::string sha256_hex(std::string_view text) {
  return sha256_hex(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// "20130524T000000Z" for the current UTC time.
std::string amz_date_now();

std::string canonical_request(const Request& request);
std::string signed_headers(const Request& request);
// amz_date is the request's x-amz-date value.
std::string string_to_sign(const Request& request, const Credentials& credentials,
                           std::string_view amz_date);
// The Authorization header value.
std::string sign(const Request& request, const Credentials& credentials, std::string_view amz_date);

}  // namespace dv::upload::sigv4
