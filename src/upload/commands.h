// The upload commands in the application's command table, all run as
// tasks: upload_to_s3_via_backend_api (apiUrl, authToken, archivePath,
// clientId, datasetName) and resume_backend_api_upload_cmd
// (uploadStateJson, authToken), each answering a BackendUploadResult on
// completion or pause and emitting "upload-progress" events; and
// pause_s3_upload (uploadId), answering null once a running upload's pause
// flag is set. A missing or mistyped argument fails with the shell's
// argument error before any work.
#pragma once

#include "command/command_registry.h"

namespace dv::upload {

void register_upload_commands(CommandRegistry& registry);

}  // namespace dv::upload
