/*
 * Binds the upload commands to the command table. Each handler reads its named arguments from the
 * JSON argument object through the command context and stops at the first one that is missing or
 * mistyped. It then calls the backend or S3 upload routine and turns the result into a JSON reply.
 * Progress reaches the caller as upload_progress_event emissions through a sink built for each
 * call.
 */
#include "upload/commands.h"

#include "upload/backend_upload.h"
#include "upload/s3_upload.h"
#include "upload/upload_registry.h"

namespace dv::upload {
namespace {

// The lambda captures ctx by reference, so the sink must not be called after the command's context
// is gone.
ProgressSink sink_of(const CommandContext& ctx) {
  return [&ctx](const UploadProgress& p) {
    // Fire-and-forget: a failed emit never changes the upload.
    try {
      ctx.emit(upload_progress_event, JsonText::of(p));
    } catch (...) {
    }
  };
}

// Passes an error through unchanged and serializes a success value as the JSON reply.
template <class R>
CommandResult to_reply(Result<R> result) {
  if (!result) return result.take_error();
  return JsonText::of(*result);
}

CommandResult upload_to_s3_via_backend_api(const json::Value& args, CommandContext& ctx) {
  BackendUploadRequest request;
  // Arguments are read in this order into the request fields; the first failing one returns its
  // argument error and no upload starts.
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
  // A successful pause answers JSON null.
  return nullptr;
}

CommandResult start_s3_upload_cmd(const json::Value& args, CommandContext& ctx) {
  auto config = ctx.arg<S3UploadConfig>(args, "config");
  if (!config) return config.take_error();
  return to_reply(start_s3_upload(*config, sink_of(ctx)));
}

CommandResult resume_s3_upload_cmd(const json::Value& args, CommandContext& ctx) {
  auto state = ctx.arg<std::string>(args, "uploadStateJson");
  if (!state) return state.take_error();
  auto credentials = ctx.arg<CognitoCredentials>(args, "cognitoCredentials");
  if (!credentials) return credentials.take_error();
  return to_reply(resume_s3_upload(*state, *credentials, sink_of(ctx)));
}

CommandResult abort_s3_upload_cmd(const json::Value& args, CommandContext& ctx) {
  std::string upload_id, bucket_name, s3_key;
  std::pair<const char*, std::string*> keys[] = {
      {"uploadId", &upload_id}, {"bucketName", &bucket_name}, {"s3Key", &s3_key}};
  for (auto& [key, out] : keys) {
    auto value = ctx.arg<std::string>(args, key);
    if (!value) return value.take_error();
    *out = std::move(*value);
  }
  auto credentials = ctx.arg<CognitoCredentials>(args, "cognitoCredentials");
  if (!credentials) return credentials.take_error();
  auto aborted = abort_s3_upload(upload_id, bucket_name, s3_key, *credentials);
  if (!aborted) return aborted.take_error();
  return nullptr;
}

}  // namespace

// The quoted strings are the command names that callers invoke; for the resume and pause commands
// they differ from the handler names, so renaming a handler changes nothing callers see.
void register_upload_commands(CommandRegistry& registry) {
  registry.add_task("upload_to_s3_via_backend_api", upload_to_s3_via_backend_api);
  registry.add_task("resume_backend_api_upload_cmd", resume_backend_api_upload_cmd);
  registry.add_task("pause_s3_upload", pause_s3_upload_cmd);
  registry.add_task("start_s3_upload", start_s3_upload_cmd);
  registry.add_task("resume_s3_upload", resume_s3_upload_cmd);
  registry.add_task("abort_s3_upload", abort_s3_upload_cmd);
}

}  // namespace dv::upload
