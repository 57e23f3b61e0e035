// Upload records: the upload service's request bodies and replies, the
// "upload-progress" payload shared by both kinds of upload, the results of
// the upload commands, the direct upload's request and credentials, and the
// resumable states of a paused service upload and a paused direct upload.
//
// Bodies, results, progress and states are written compact, keys in
// declaration order, none as null (only `total_size` of the initiate body is
// left out when none). Replies and saved states are read from JSON text, so
// failures end with " at line L column C"; the direct request and the
// credentials are read from parsed command arguments. The tokens and secret
// keys of CognitoCredentials are Secret: it has no JSON, stream or log form,
// and no state, result or progress record carries them.
//
// S3's multipart limits are checked where a record carries them: a saved
// state with a part size outside 5 MiB to 5 GiB, more than 10,000 parts or
// a part number outside 1 to 10,000 is refused when read, and
// s3_part_size_bytes / s3_part_count refuse a request's part size (zero, or
// one whose byte count would overflow, included) with a clear text.
// Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/extra_codecs.h"
#include "model/json/record.h"
#include "model/secret.h"

namespace dv {

inline constexpr std::uint64_t mib_bytes = 1048576;
inline constexpr std::uint64_t s3_min_part_size_bytes = 5 * mib_bytes;
inline constexpr std::uint64_t s3_max_part_size_bytes = 5120 * mib_bytes;
inline constexpr std::uint32_t s3_max_parts = 10000;
inline constexpr std::uint64_t default_part_size_bytes = 10 * mib_bytes;
inline constexpr std::string_view upload_progress_event = "upload-progress";

// ---- Upload service bodies and replies -------------------------------------

struct InitiateUploadRequest {
  std::string client_id;
  std::string filename;
  std::optional<std::uint64_t> total_size;  // key left out when none
};

struct InitiateUploadResponse {
  std::string upload_id;
  std::string bucket_name;
  std::string object_key;
};

struct PartUrlRequest {
  std::uint32_t part_number = 0;  // from 1
  std::uint64_t part_size = 0;
};

struct PresignedUrlResponse {
  std::string presigned_url;
  std::uint32_t part_number = 0;
  std::string upload_id;
};

struct PartEtag {
  std::uint32_t part_number = 0;
  std::string etag;
};

struct CompleteUploadRequest {
  std::string upload_id;
  std::string object_key;
  std::vector<PartEtag> parts;
};

struct CompleteUploadResponse {
  std::string location;
  std::string bucket_name;
  std::string object_key;
  std::string upload_id;
};

struct UploadedPart {
  std::uint32_t part_number = 0;
  std::string etag;
  std::uint64_t size = 0;
};

struct StatusResponse {
  std::string upload_id;
  std::vector<UploadedPart> uploaded_parts;
};

DV_JSON_RECORD(
    InitiateUploadRequest, json::field::required("client_id", &InitiateUploadRequest::client_id),
    json::field::required("filename", &InitiateUploadRequest::filename),
    json::field::optional("total_size", &InitiateUploadRequest::total_size).omit_if_none())
DV_JSON_RECORD(InitiateUploadResponse,
               json::field::required("upload_id", &InitiateUploadResponse::upload_id),
               json::field::required("bucket_name", &InitiateUploadResponse::bucket_name),
               json::field::required("object_key", &InitiateUploadResponse::object_key))
DV_JSON_RECORD(PartUrlRequest, json::field::required("part_number", &PartUrlRequest::part_number),
               json::field::required("part_size", &PartUrlRequest::part_size))
DV_JSON_RECORD(PresignedUrlResponse,
               json::field::required("presigned_url", &PresignedUrlResponse::presigned_url),
               json::field::required("part_number", &PresignedUrlResponse::part_number),
               json::field::required("upload_id", &PresignedUrlResponse::upload_id))
DV_JSON_RECORD(PartEtag, json::field::required("part_number", &PartEtag::part_number),
               json::field::required("etag", &PartEtag::etag))
DV_JSON_RECORD(CompleteUploadRequest,
               json::field::required("upload_id", &CompleteUploadRequest::upload_id),
               json::field::required("object_key", &CompleteUploadRequest::object_key),
               json::field::required("parts", &CompleteUploadRequest::parts))
DV_JSON_RECORD(CompleteUploadResponse,
               json::field::required("location", &CompleteUploadResponse::location),
               json::field::required("bucket_name", &CompleteUploadResponse::bucket_name),
               json::field::required("object_key", &CompleteUploadResponse::object_key),
               json::field::required("upload_id", &CompleteUploadResponse::upload_id))
DV_JSON_RECORD(UploadedPart, json::field::required("part_number", &UploadedPart::part_number),
               json::field::required("etag", &UploadedPart::etag),
               json::field::required("size", &UploadedPart::size))
DV_JSON_RECORD(StatusResponse, json::field::required("upload_id", &StatusResponse::upload_id),
               json::field::required("uploaded_parts", &StatusResponse::uploaded_parts))

inline std::string serialize_initiate_upload_request(const InitiateUploadRequest& r) {
  return json::to_text(r);
}
inline std::string serialize_part_url_request(const PartUrlRequest& r) { return json::to_text(r); }
inline std::string serialize_part_etag(const PartEtag& p) { return json::to_text(p); }
inline std::string serialize_complete_upload_request(const CompleteUploadRequest& r) {
  return json::to_text(r);
}
inline Result<InitiateUploadResponse> deserialize_initiate_upload_response(std::string_view body) {
  return json::from_text<InitiateUploadResponse>(body);
}
inline Result<PresignedUrlResponse> deserialize_presigned_url_response(std::string_view body) {
  return json::from_text<PresignedUrlResponse>(body);
}
inline Result<CompleteUploadResponse> deserialize_complete_upload_response(std::string_view body) {
  return json::from_text<CompleteUploadResponse>(body);
}
inline Result<StatusResponse> deserialize_status_response(std::string_view body) {
  return json::from_text<StatusResponse>(body);
}
inline Result<UploadedPart> deserialize_uploaded_part(std::string_view text) {
  return json::from_text<UploadedPart>(text);
}

// ---- Progress --------------------------------------------------------------

// The payload of every "upload-progress" event, service and direct alike.
struct UploadProgress {
  std::string upload_id;
  std::uint64_t total_bytes = 0;
  std::uint64_t uploaded_bytes = 0;
  std::uint32_t current_part = 0;
  std::uint32_t total_parts = 0;
  std::string status;  // "initiating", "uploading", "completing", "paused", "completed"
  double percentage = 0;
  std::uint64_t speed_bytes_per_sec = 0;
  std::uint64_t eta_seconds = 0;
};

DV_JSON_RECORD(UploadProgress, json::field::required("upload_id", &UploadProgress::upload_id),
               json::field::required("total_bytes", &UploadProgress::total_bytes),
               json::field::required("uploaded_bytes", &UploadProgress::uploaded_bytes),
               json::field::required("current_part", &UploadProgress::current_part),
               json::field::required("total_parts", &UploadProgress::total_parts),
               json::field::required("status", &UploadProgress::status),
               json::field::required("percentage", &UploadProgress::percentage),
               json::field::required("speed_bytes_per_sec", &UploadProgress::speed_bytes_per_sec),
               json::field::required("eta_seconds", &UploadProgress::eta_seconds))

// A named event and its compact payload, ready for the event sink.
struct ProgressEvent {
  std::string name;
  std::string payload;
};

inline std::string serialize_backend_upload_progress(const UploadProgress& p) {
  return json::to_text(p);
}
inline ProgressEvent serialize_s3_upload_progress(const UploadProgress& p) {
  return {std::string(upload_progress_event), json::to_text(p)};
}

// ---- Service upload: result and saved state --------------------------------

struct BackendUploadResult {
  bool success = false;  // false: stopped at a pause
  std::string upload_id;
  std::string location;  // empty when paused
  std::uint64_t total_bytes = 0;
  std::optional<std::string> error;         // "Upload paused by user" when paused
  std::optional<std::string> paused_state;  // the BackendUploadState text when paused
};

struct BackendUploadState {
  std::string upload_id;
  std::string bucket_name;
  std::string object_key;
  std::string api_url;
  std::string archive_path;
  std::uint64_t total_bytes = 0;
  std::uint32_t total_parts = 0;
  // Empty in a state saved by an older version; the resume refuses those.
  std::string client_id;
  std::string dataset_name;
  friend bool operator==(const BackendUploadState&, const BackendUploadState&) = default;
};

DV_JSON_RECORD(BackendUploadResult, json::field::required("success", &BackendUploadResult::success),
               json::field::required("upload_id", &BackendUploadResult::upload_id),
               json::field::required("location", &BackendUploadResult::location),
               json::field::required("total_bytes", &BackendUploadResult::total_bytes),
               json::field::optional("error", &BackendUploadResult::error),
               json::field::optional("paused_state", &BackendUploadResult::paused_state))
DV_JSON_RECORD(BackendUploadState,
               json::field::required("upload_id", &BackendUploadState::upload_id),
               json::field::required("bucket_name", &BackendUploadState::bucket_name),
               json::field::required("object_key", &BackendUploadState::object_key),
               json::field::required("api_url", &BackendUploadState::api_url),
               json::field::required("archive_path", &BackendUploadState::archive_path),
               json::field::required("total_bytes", &BackendUploadState::total_bytes),
               json::field::required("total_parts", &BackendUploadState::total_parts),
               json::field::defaulted("client_id", &BackendUploadState::client_id),
               json::field::defaulted("dataset_name", &BackendUploadState::dataset_name))

inline std::string serialize_backend_upload_result(const BackendUploadResult& r) {
  return json::to_text(r);
}
inline std::string serialize_backend_upload_state(const BackendUploadState& s) {
  return json::to_text(s);
}
// Also refuses a state of more than 10,000 parts.
Result<BackendUploadState> deserialize_backend_upload_state(std::string_view text);
inline std::optional<std::size_t> match_backend_upload_state_field(std::string_view key) {
  return match_field<BackendUploadState>(key);
}

// ---- Direct upload ---------------------------------------------------------

struct CognitoCredentials {
  Secret access_token;
  Secret id_token;
  Secret refresh_token;
  std::string aws_access_key_id;
  Secret aws_secret_access_key;
  Secret aws_session_token;  // empty: no session token
  std::string region;
  std::string client_id;
};

struct S3UploadConfig {
  std::string archive_path;
  std::string bucket_name;
  std::string client_id;
  std::string dataset_name;
  CognitoCredentials cognito_credentials;
  std::optional<std::uint64_t> part_size_mb;  // see s3_part_size_bytes
};

struct CompletedPartInfo {
  std::int32_t part_number = 0;
  std::string e_tag;  // exactly as the storage service returned it
  std::uint64_t size = 0;
  friend bool operator==(const CompletedPartInfo&, const CompletedPartInfo&) = default;
};

struct S3UploadState {
  std::string upload_id;
  std::string bucket_name;
  std::string s3_key;
  std::string archive_path;
  std::uint64_t part_size = 0;  // every part but the last
  std::uint64_t total_bytes = 0;
  std::vector<CompletedPartInfo> completed_parts;  // in upload order
  std::uint32_t total_parts = 0;
  std::string client_id;
  std::string dataset_name;
  std::string created_at;  // RFC 3339 when written; not checked when read
  friend bool operator==(const S3UploadState&, const S3UploadState&) = default;
};

struct S3UploadResult {
  bool success = false;  // false: stopped paused
  std::string s3_key;
  std::string s3_uri;  // "s3://{bucket}/{key}"
  std::string upload_id;
  std::optional<std::string> error;
  std::uint64_t total_bytes_uploaded = 0;
  std::optional<std::string> paused_state;  // the S3UploadState text when paused
};

DV_JSON_RECORD(CognitoCredentials,
               json::field::required("access_token", &CognitoCredentials::access_token),
               json::field::required("id_token", &CognitoCredentials::id_token),
               json::field::required("refresh_token", &CognitoCredentials::refresh_token),
               json::field::required("aws_access_key_id", &CognitoCredentials::aws_access_key_id),
               json::field::required("aws_secret_access_key",
                                     &CognitoCredentials::aws_secret_access_key),
               json::field::required("aws_session_token", &CognitoCredentials::aws_session_token),
               json::field::required("region", &CognitoCredentials::region),
               json::field::required("client_id", &CognitoCredentials::client_id))
DV_JSON_RECORD(S3UploadConfig, json::field::required("archive_path", &S3UploadConfig::archive_path),
               json::field::required("bucket_name", &S3UploadConfig::bucket_name),
               json::field::required("client_id", &S3UploadConfig::client_id),
               json::field::required("dataset_name", &S3UploadConfig::dataset_name),
               json::field::required("cognito_credentials", &S3UploadConfig::cognito_credentials),
               json::field::optional("part_size_mb", &S3UploadConfig::part_size_mb))
DV_JSON_RECORD(CompletedPartInfo,
               json::field::required("part_number", &CompletedPartInfo::part_number),
               json::field::required("e_tag", &CompletedPartInfo::e_tag),
               json::field::required("size", &CompletedPartInfo::size))
DV_JSON_RECORD(S3UploadState, json::field::required("upload_id", &S3UploadState::upload_id),
               json::field::required("bucket_name", &S3UploadState::bucket_name),
               json::field::required("s3_key", &S3UploadState::s3_key),
               json::field::required("archive_path", &S3UploadState::archive_path),
               json::field::required("part_size", &S3UploadState::part_size),
               json::field::required("total_bytes", &S3UploadState::total_bytes),
               json::field::required("completed_parts", &S3UploadState::completed_parts),
               json::field::required("total_parts", &S3UploadState::total_parts),
               json::field::required("client_id", &S3UploadState::client_id),
               json::field::required("dataset_name", &S3UploadState::dataset_name),
               json::field::required("created_at", &S3UploadState::created_at))
DV_JSON_RECORD(S3UploadResult, json::field::required("success", &S3UploadResult::success),
               json::field::required("s3_key", &S3UploadResult::s3_key),
               json::field::required("s3_uri", &S3UploadResult::s3_uri),
               json::field::required("upload_id", &S3UploadResult::upload_id),
               json::field::optional("error", &S3UploadResult::error),
               json::field::required("total_bytes_uploaded", &S3UploadResult::total_bytes_uploaded),
               json::field::optional("paused_state", &S3UploadResult::paused_state))

inline Result<S3UploadConfig> extract_s3_upload_config_arg(const json::Value& args) {
  return json::extract_arg<S3UploadConfig>(args, "start_s3_upload", "config");
}
inline Result<CognitoCredentials> deserialize_cognito_credentials(const json::Value& v) {
  return json::from_value<CognitoCredentials>(v);
}
// Also refuses part sizes, part counts and part numbers beyond S3's limits.
Result<S3UploadState> deserialize_s3_upload_state(std::string_view text);
inline Result<CompletedPartInfo> deserialize_completed_part_info(std::string_view text) {
  return json::from_text<CompletedPartInfo>(text);
}
inline std::string serialize_s3_upload_state(const S3UploadState& s) { return json::to_text(s); }
inline std::string serialize_completed_part_info(const CompletedPartInfo& p) {
  return json::to_text(p);
}
inline std::string serialize_s3_upload_result(const S3UploadResult& r) { return json::to_text(r); }

// The part size in bytes for a request's `part_size_mb`: none gives 10 MiB;
// a size outside S3's 5 to 5120 MiB (zero and sizes whose byte count would
// overflow included) is refused.
Result<std::uint64_t> s3_part_size_bytes(std::optional<std::uint64_t> part_size_mb);
// The number of parts of `total_bytes` in parts of `part_size_bytes` (at
// least one: an empty archive is one empty part); refused beyond 10,000
// parts or for a part size outside S3's limits.
Result<std::uint32_t> s3_part_count(std::uint64_t total_bytes, std::uint64_t part_size_bytes);

}  // namespace dv
