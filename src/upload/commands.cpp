#include "upload/commands.h"

#include "upload/backend_upload.h"
#include "upload/upload_registry.h"

namespace dv::upload {
namespace {

ProgressSink sink_of(const CommandContext& ctx) {
  return [&ctx](const UploadProgress& p) {
    // Fire-and-forget: a failed emit never changes the upload.
    try {
      ctx.emit(upload_progress_event, JsonText::of(p));
    } catch (...) {
    }
  };
}

CommandResult to_reply(Result<BackendUploadResult> result) {
  if (!result) return result.take_error();
  return JsonText::of(*result);
}

CommandResult upload_to_s3_via_backend_api(const json::Value& args, CommandContext& ctx) {
  BackendUploadRequest request;
  std::pair<const char*, std::string*> keys[] = {{"apiUrl", &request.api_url},
                                                 {"authToken", &request.auth_token},
                                                 {"archivePath", &request.archive_path},
                                                 {"clientId", &request.client_id},
                                                 {"datasetName", &request.dataset_name}};
  for (auto& [key, out] : keys) {
    auto value = ctx.arg<std::string>(args, key);
    if (!value) return value.take_error();
    *out = std::move(*value);
  }
  return to_reply(upload_via_backend_api(request, sink_of(ctx)));
}

CommandResult resume_backend_api_upload_cmd(const json::Value& args, CommandContext& ctx) {
  auto state = ctx.arg<std::string>(args, "uploadStateJson");
  if (!state) return state.take_error();
  auto token = ctx.arg<std::string>(args, "authToken");
  if (!token) return token.take_error();
  return to_reply(resume_backend_api_upload(*state, *token, sink_of(ctx)));
}

CommandResult pause_s3_upload_cmd(const json::Value& args, CommandContext& ctx) {
  auto id = ctx.arg<std::string>(args, "uploadId");
  if (!id) return id.take_error();
  auto paused = pause_s3_upload(*id);
  if (!paused) return paused.take_error();
  return nullptr;
}

}  // namespace

void register_upload_commands(CommandRegistry& registry) {
  registry.add_task("upload_to_s3_via_backend_api", upload_to_s3_via_backend_api);
  registry.add_task("resume_backend_api_upload_cmd", resume_backend_api_upload_cmd);
  registry.add_task("pause_s3_upload", pause_s3_upload_cmd);
}

}  // namespace dv::upload
