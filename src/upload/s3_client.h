// The object-storage client of direct uploads: S3's multipart operations
// (CreateMultipartUpload, UploadPart, CompleteMultipartUpload,
// AbortMultipartUpload) over one libcurl handle, each request signed with
// Signature Version 4 from static credentials (access key id, secret key,
// optional session token) and the credentials' region.
//
// Addresses: https://{bucket}.s3.{region}.amazonaws.com/{key}, or the
// path form https://s3.{region}.amazonaws.com/{bucket}/{key} for a bucket
// that cannot be a host name. The usual endpoint settings of S3 clients,
// AWS_ENDPOINT_URL_S3 and then AWS_ENDPOINT_URL, replace the address
// (path form); plain http is refused except to a loopback host, so that
// the session token never crosses the network in the clear.
//
// Every failure is one of five short texts, the kind of failure and
// nothing more (no status, no service error code, never a credential):
// "failed to construct request" (the request cannot be made: empty bucket
// or key, bad region or endpoint), "request has timed out" (no connection
// within the connect limit, or no byte moving for stall_seconds),
// "dispatch failure" (no reply: refused, reset or dropped connection, TLS
// failure), "response error" (a success reply that cannot be read) and
// "service error" (the service refused the request). One call is one
// HTTP request; the client does not retry. One client per command; not
// thread-safe.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/handle.h"
#include "core/result.h"
#include "model/secret.h"
#include "model/uploads.h"

namespace dv::upload {

inline constexpr std::string_view s3_construction_failure = "failed to construct request";
inline constexpr std::string_view s3_timeout = "request has timed out";
inline constexpr std::string_view s3_dispatch_failure = "dispatch failure";
inline constexpr std::string_view s3_response_error = "response error";
inline constexpr std::string_view s3_service_error = "service error";

struct S3Settings {
  std::optional<std::string> endpoint;  // base address; none: AWS's own
  long connect_timeout_seconds = 30;
  long stall_seconds = 120;
};

// The settings the environment gives (the endpoint variables above).
S3Settings s3_settings_from_environment();

// Where a request for `key` in `bucket` goes; fails with the construction
// failure text.
struct S3Address {
  std::string url;            // without the query
  std::string host;           // the Host header: host[:port] as in the address
  std::string canonical_uri;  // the encoded path, as signed and sent
  bool loopback = false;
};
Result<S3Address> s3_address(const S3Settings& settings, const std::string& region,
                             const std::string& bucket, const std::string& key);

struct S3CompletedPart {
  std::string e_tag;
  std::int32_t part_number = 0;
};

class S3Client {
 public:
  S3Client(const CognitoCredentials& credentials, S3Settings settings);

  // The UploadId of the new upload; none when the reply carries none.
  Result<std::optional<std::string>> create_multipart_upload(const std::string& bucket,
                                                             const std::string& key,
                                                             const std::string& content_type);
  // The ETag header exactly as sent (quotes included); none when absent.
  Result<std::optional<std::string>> upload_part(const std::string& bucket, const std::string& key,
                                                 const std::string& upload_id,
                                                 std::int32_t part_number,
                                                 std::span<const char> body);
  Result<void> complete_multipart_upload(const std::string& bucket, const std::string& key,
                                         const std::string& upload_id,
                                         const std::vector<S3CompletedPart>& parts);
  Result<void> abort_multipart_upload(const std::string& bucket, const std::string& key,
                                      const std::string& upload_id);

 private:
  struct Reply {
    long status = 0;
    std::string body;
    bool body_cut = false;  // the reply broke off after its status line
    std::optional<std::string> etag;
  };
  Result<Reply> send(const std::string& method, const std::string& bucket, const std::string& key,
                     std::vector<std::pair<std::string, std::string>> query,
                     std::vector<std::pair<std::string, std::string>> headers,
                     std::span<const char> body);

  Handle<CURL, &curl_easy_cleanup> curl_;
  std::string access_key_id_;
  Secret secret_access_key_;
  Secret session_token_;  // empty: none
  std::string region_;
  S3Settings settings_;
};

// The client of one direct-upload command, from the page's credentials.
// Never fails: bad credentials or region show when a request is sent.
S3Client build_s3_client(const CognitoCredentials& credentials);

}  // namespace dv::upload
