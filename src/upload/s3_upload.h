// Direct uploads of a dataset archive to S3 with the page's identity-pool
// credentials, as one multipart upload.
//
// start_s3_upload checks the archive, picks the object key and part plan,
// opens the multipart upload and runs the part loop; resume_s3_upload
// continues a paused upload from its saved S3UploadState, trusting the
// state's list of uploaded parts; abort_s3_upload sets the pause flag of a
// running upload and discards the upload at the storage service.
//
// The part loop (upload_parts) sends the parts not yet uploaded strictly
// one after another, each with up to 3 attempts (waits of 2 s and 4 s
// between them), reports "upload-progress" through `progress` after each
// part, looks at the pause flag before each part it still has to send, and
// then completes the upload with the parts sorted by number. Start and
// resume register the pause flag in active_s3_uploads for as long as the
// loop runs. They answer an S3UploadResult on completion or on a pause
// (success false, with the paused state text); every other failure is the
// error text of the failing step, after which the multipart upload stays
// open at the storage service. Console lines go to standard output, the
// warning of a failed part attempt to standard error; neither they nor
// error texts carry credentials. One call per task; calls may run
// concurrently.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/uploads.h"
#include "upload/backend_upload.h"
#include "upload/s3_client.h"
#include "upload/upload_registry.h"

namespace dv::upload {

inline constexpr int part_attempt_limit = 3;
inline constexpr std::string_view archive_content_type = "application/gzip";

// An open multipart upload and its part plan, as the part loop needs it.
struct DirectUpload {
  std::string bucket_name;
  std::string s3_key;
  std::string upload_id;
  std::string archive_path;
  std::uint64_t total_bytes = 0;
  std::uint64_t part_size = 0;  // every part but the last
  std::uint32_t total_parts = 0;
  // Only kept in a paused state.
  std::string client_id;
  std::string dataset_name;
};

// Speed and remaining time of a direct upload's "uploading" event.
struct DirectRate {
  std::uint64_t speed_bytes_per_sec = 0;
  std::uint64_t eta_seconds = 0;
};
DirectRate direct_rate(std::uint64_t uploaded_bytes, std::uint64_t total_bytes,
                       double elapsed_seconds);

std::vector<S3CompletedPart> to_s3_completed_parts(const std::vector<CompletedPartInfo>& parts);

// The part's ETag as the service sent it, or the error text.
Result<std::string> upload_part_with_retry(S3Client& client, const std::string& bucket_name,
                                           const std::string& s3_key, const std::string& upload_id,
                                           std::int32_t part_number, std::span<const char> bytes,
                                           int max_attempts);

Result<S3UploadResult> upload_parts(S3Client& client, const DirectUpload& upload,
                                    const std::vector<CompletedPartInfo>& uploaded_parts,
                                    const PauseFlag& pause, const ProgressSink& progress);

Result<S3UploadResult> start_s3_upload(const S3UploadConfig& config, const ProgressSink& progress);

Result<S3UploadResult> resume_s3_upload(std::string_view upload_state_json,
                                        const CognitoCredentials& credentials,
                                        const ProgressSink& progress);

Result<void> abort_s3_upload(const std::string& upload_id, const std::string& bucket_name,
                             const std::string& s3_key, const CognitoCredentials& credentials);

}  // namespace dv::upload
