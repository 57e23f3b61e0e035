// Uploads of a dataset archive through the organisation's upload service:
// the service starts an S3 multipart upload, hands out a presigned address
// per part and completes the upload from the part ETags.
//
// upload_via_backend_api cuts the archive into 10 MiB parts, read one at a
// time into one reused buffer (never the whole file in memory) and sent
// strictly one after another; resume_backend_api_upload reads the archive
// again from its start, skips the parts the service already holds and
// sends the rest. Both register a pause flag in active_backend_uploads for
// as long as their part loop runs, report progress through `progress`, and
// answer a BackendUploadResult on completion or on a pause (success false,
// with the paused state text); every other failure is the error text of
// the failing step. An archive that changes length while it is being sent
// fails rather than completing a truncated object. Console lines go to
// standard output; neither they nor error texts carry the token or the
// query (the signature) of a presigned address. One call per task; calls
// may run concurrently.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "model/uploads.h"

namespace dv::upload {

inline constexpr std::uint64_t service_part_size_bytes = 10485760;

using ProgressSink = std::function<void(const UploadProgress&)>;

struct BackendUploadRequest {
  std::string api_url;  // base address; request addresses append the path
  std::string auth_token;
  std::string archive_path;
  std::string client_id;
  std::string dataset_name;  // only kept in the paused state
};

Result<BackendUploadResult> upload_via_backend_api(const BackendUploadRequest& request,
                                                   const ProgressSink& progress);

Result<BackendUploadResult> resume_backend_api_upload(std::string_view upload_state_json,
                                                      std::string_view auth_token,
                                                      const ProgressSink& progress);

}  // namespace dv::upload
