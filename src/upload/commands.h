// The upload commands in the application's command table, all run as
// tasks: upload_to_s3_via_backend_api (apiUrl, authToken, archivePath,
// clientId, datasetName) and resume_backend_api_upload_cmd
// (uploadStateJson, authToken), each answering a BackendUploadResult;
// start_s3_upload (config) and resume_s3_upload (uploadStateJson,
// cognitoCredentials), each answering an S3UploadResult; all four on
// completion or pause, emitting "upload-progress" events. pause_s3_upload
// (uploadId) answers null once a running upload's pause flag is set, and
// abort_s3_upload (uploadId, bucketName, s3Key, cognitoCredentials) null
// once the storage service discarded the upload. A missing or mistyped
// argument fails with the shell's argument error before any work.
#pragma once

#include "command/command_registry.h"

namespace dv::upload {

void register_upload_commands(CommandRegistry& registry);

}  // namespace dv::upload
