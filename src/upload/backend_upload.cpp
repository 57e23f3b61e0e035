/*
 * Drives the upload service's multipart protocol for one archive. A start request yields an upload
 * id. Each 10 MiB stretch of the archive then gets its own presigned address from the service and
 * is sent there by PUT. A completion request hands over the collected part numbers and ETags. The
 * fresh upload and the resume share the helpers in the anonymous namespace: ArchiveReader feeds
 * parts strictly in order into one reused buffer, Progress turns byte counts into progress events,
 * and the redaction helper keeps presigned signatures out of console lines and errors.
 */
#include "upload/backend_upload.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "upload/console.h"
#include "upload/http_client.h"
#include "upload/upload_registry.h"

namespace dv::upload {
namespace {

// Limit, in code points through first_chars, on how much of a reply body is echoed to the console;
// error texts carry the whole body.
constexpr std::size_t echoed_body_chars = 500;

// Ceiling division by the part size: a 25 MiB archive (26214400 bytes) gives (26214400 + 10485759)
// / 10485760 = 3 parts, the last holding 5 MiB; an empty archive gives 0 parts.
std::uint32_t part_count(std::uint64_t total_bytes) {
  return static_cast<std::uint32_t>((total_bytes + service_part_size_bytes - 1) /
                                    service_part_size_bytes);
}

// The size comes from stat without opening the file; a failing stat becomes the system error text
// with its errno code.
Result<std::uint64_t> file_length(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

// The archive, read strictly in order through one handle.
class ArchiveReader {
 public:
  // Opened in binary mode so the bytes reach the parts unchanged.
  static Result<ArchiveReader> open(const std::string& path) {
    Handle<std::FILE, &std::fclose> file(std::fopen(path.c_str(), "rb"));
    if (!file) return fail(os_error_text(errno));
    return ArchiveReader(std::move(file));
  }

  // Fills `buffer` up to its size (less only at the end of the archive):
  // part n must be the n-th 10 MiB stretch, which resuming relies on.
  Result<std::size_t> read_chunk(std::vector<char>& buffer) {
    // A short count without a stream error means end of file, so only a stream error fails; a zero
    // count is how both part loops detect the end.
    std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file_.get());
    if (got < buffer.size() && std::ferror(file_.get())) return fail(os_error_text(errno));
    return got;
  }

 private:
  // Private, so a reader exists only with a file that open managed to open.
  explicit ArchiveReader(Handle<std::FILE, &std::fclose> file) : file_(std::move(file)) {}
  Handle<std::FILE, &std::fclose> file_;
};

// The reply body as text, or the stand-in text when it was cut off.
std::string body_text(const HttpReply& reply, std::string_view unreadable) {
  // body_error is set when a transfer failed after its status arrived; the partial body is then
  // replaced by the given text.
  if (reply.body_error) return std::string(unreadable);
  return lossy_utf8(reply.body);
}

// A part-address reply as echoed on the console or in an error: the query
// of the presigned address is a credential (signature, access key id,
// session token) that lets anyone write the part, so it is left out.
std::string without_presigned_query(std::string body) {
  // 15 is the length of "\"presigned_url\"" with its quotes, so the next quote found after it
  // opens the value; the scan below steps over each backslash pair to reach the closing quote.
  std::size_t key = body.find("\"presigned_url\"");
  if (key == std::string::npos) return body;
  std::size_t open = body.find('"', key + 15);
  if (open == std::string::npos) return body;
  std::size_t close = open + 1;
  while (close < body.size() && body[close] != '"') close += body[close] == '\\' ? 2 : 1;
  std::size_t query = body.find('?', open);
  // A body without the key, without a value quote, or without a '?' inside the value comes back
  // unchanged.
  if (query == std::string::npos || query >= close) return body;
  return body.replace(query + 1, close - query - 1, "<redacted>");
}

// The part's ETag without the quotes of an HTTP quoted string.
std::string part_etag(const HttpReply& reply) {
  // A missing ETag, or one holding any byte outside printable ASCII and tab, falls back to
  // "unknown" rather than failing the part.
  std::string etag = "unknown";
  if (reply.etag) {
    bool visible = true;
    for (unsigned char c : *reply.etag) visible = visible && ((c >= 32 && c <= 126) || c == '\t');
    if (visible) etag = *reply.etag;
  }
  // Every leading and trailing double quote is stripped, so "\"abc\"" becomes abc; a value made
  // only of quotes yields an empty ETag.
  std::size_t start = etag.find_first_not_of('"');
  if (start == std::string::npos) return "";
  std::size_t end = etag.find_last_not_of('"');
  return etag.substr(start, end - start + 1);
}

// One decimal place for the console line, so 33.333 becomes "33.3".
std::string percent_one_decimal(double percentage) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", percentage);
  return buffer;
}

// Counters and clock of one part loop.
class Progress {
 public:
  // The sink is held by reference and must outlive this object; both callers pass their own
  // parameter, which lives for the whole call.
  Progress(const ProgressSink& sink, std::string upload_id, std::uint64_t total_bytes,
           std::uint32_t total_parts)
      : sink_(sink),
        upload_id_(std::move(upload_id)),
        total_bytes_(total_bytes),
        total_parts_(total_parts) {}

  // Restarted just before the part loop, so the time spent on the start or status request does not
  // lower the speed.
  void start_clock() { start_ = std::chrono::steady_clock::now(); }

  double percentage(std::uint64_t uploaded) const {
    return static_cast<double>(uploaded) / static_cast<double>(total_bytes_) * 100.0;
  }

  void initiating() const { emit("initiating", 0, 0, 0.0, 0, 0); }

  // Speed is the average number of bytes per second since start_clock, with elapsed time floored
  // at one second so there is no division by zero. The eta is the bytes left divided by that
  // speed. For example, 30 MiB sent after 3 s of a 100 MiB archive gives a speed of 10485760, 70
  // MiB left and an eta of 7 s. On resume, skipped parts count as uploaded, so they raise the
  // early speed.
  void uploading(std::uint64_t uploaded, std::uint32_t part) const {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
            .count();
    std::uint64_t elapsed = seconds < 1 ? 1 : static_cast<std::uint64_t>(seconds);
    std::uint64_t speed = uploaded / elapsed;
    // An archive that grew while it was read has nothing left to wait for.
    std::uint64_t left = uploaded < total_bytes_ ? total_bytes_ - uploaded : 0;
    std::uint64_t eta = speed > 0 ? left / speed : 0;
    emit("uploading", uploaded, part, percentage(uploaded), speed, eta);
  }

  // Reports the part that would have been sent next, not the last one sent.
  void paused(std::uint64_t uploaded, std::uint32_t next_part) const {
    emit("paused", uploaded, next_part, percentage(uploaded), 0, 0);
  }

  // Reports the full size and part count, not the bytes counted in the loop.
  void completed() const { emit("completed", total_bytes_, total_parts_, 100.0, 0, 0); }

 private:
  void emit(const char* status, std::uint64_t uploaded, std::uint32_t part, double percentage,
            std::uint64_t speed, std::uint64_t eta) const {
    // An empty sink means nobody listens, so the event is dropped.
    if (!sink_) return;
    sink_(UploadProgress{upload_id_, total_bytes_, uploaded, part, total_parts_, status, percentage,
                         speed, eta});
  }

  const ProgressSink& sink_;
  std::string upload_id_;
  std::uint64_t total_bytes_;
  std::uint32_t total_parts_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Used when the bytes read differ from the length taken before sending; the upload is then never
// completed, so no shortened or padded object is assembled.
Error size_changed(std::uint64_t total_bytes, std::uint64_t read) {
  return fail("Archive file size changed during upload (was " + std::to_string(total_bytes) +
              ", read " + std::to_string(read) + "). Cannot complete.");
}

// Success is false, there is no location, and the message plus the serialized state that a later
// resume parses are included; the byte field carries the archive's total size, not the bytes sent
// so far.
BackendUploadResult paused_result(const BackendUploadState& state) {
  return BackendUploadResult{false,
                             state.upload_id,
                             "",
                             state.total_bytes,
                             std::string("Upload paused by user"),
                             serialize_backend_upload_state(state)};
}

}  // namespace

// Runs the fresh upload in three phases: start, parts and complete. Each failure returns its
// step's error text at once. The upload id is known only after the start request succeeds.
Result<BackendUploadResult> upload_via_backend_api(const BackendUploadRequest& request,
                                                   const ProgressSink& progress_sink) {
  auto client = HttpClient::create();
  if (!client) return client.take_error();
  HttpClient& http = *client;

  // The length is taken once, before anything is sent; it fixes the part count and is the figure
  // the final byte check compares against.
  auto total_size = file_length(request.archive_path);
  if (!total_size) return fail("Failed to read file: " + total_size.error());

  // Trailing slashes are dropped, so "/data/set.tar/" still yields "set.tar"; a bare "/" keeps its
  // one character, and its empty file name is rejected below.
  std::string path_text = request.archive_path;
  while (path_text.size() > 1 && path_text.back() == '/') path_text.pop_back();
  std::string file_name = std::filesystem::path(path_text).filename().string();
  if (file_name.empty() || file_name == "." || file_name == ".." || file_name == "/" ||
      !is_valid_utf8(file_name))
    return fail("Failed to extract filename from archive path");
  std::uint32_t total_parts = part_count(*total_size);
  // Unicode white space is trimmed from both ends of the token before it goes into every
  // Authorization header.
  std::string token(trim_white_space(request.auth_token));
  const std::string& api = request.api_url;

  print_line("Starting backend API upload: " + std::to_string(*total_size) + " bytes, " +
             std::to_string(total_parts) + " parts");
  print_line("\u2713 Auth token received");
  print_line("  API URL: " + api);

  // ---- start ----
  std::string initiate_url = api + "/api/uploads/initiate";
  print_line("=== INITIATING UPLOAD ===");
  print_line("Full URL: " + initiate_url);
  print_line("Method: POST");
  // This line is only an echo; the request itself is built by serialize_initiate_upload_request.
  print_line("Request body: {\"" + request.client_id + "\", \"" + file_name + "\", " +
             std::to_string(*total_size) + "}");
  print_line("Request built, sending...");
  auto initiate = http.post_json(
      initiate_url, token,
      serialize_initiate_upload_request({request.client_id, file_name, *total_size}));
  if (!initiate) return fail("Failed to initiate upload: " + initiate.error());
  std::string status = status_text(initiate->status);
  print_line("Response received with status: " + status);
  std::string body = body_text(*initiate, "Failed to read response body");
  print_line("Initiate upload response status: " + status);
  print_line("Initiate upload response body (first 500 chars): " +
             std::string(first_chars(body, echoed_body_chars)));
  // A start request without a 2xx status leaves no upload id, so the full body goes into the
  // error.
  if (!initiate->ok()) {
    print_line("Request failed with status " + status + ". Full response: " + body);
    return fail("API request failed (" + status + "): " + body);
  }
  // Parsed from the lossy text, so invalid UTF-8 in the reply shows as U+FFFD instead of failing
  // the decode.
  auto started = deserialize_initiate_upload_response(body);
  if (!started)
    return fail("Failed to parse initiate response: " + started.error() +
                " | Response was: " + body);
  const std::string& upload_id = started->upload_id;
  print_line("Upload initiated: " + upload_id);

  // ---- parts ----
  PauseFlag pause = make_pause_flag();
  // Registered in active_backend_uploads under the id the service just returned, and kept as a
  // local until the call returns.
  RegistryEntry entry(active_backend_uploads(), upload_id, pause);
  Progress progress(progress_sink, upload_id, *total_size, total_parts);
  progress.initiating();

  auto archive = ArchiveReader::open(request.archive_path);
  if (!archive) return fail("Failed to open file: " + archive.error());
  // One 10 MiB buffer is reused for every part; each read overwrites it, so a span built from it
  // is valid only until the next read.
  std::vector<char> buffer(service_part_size_bytes);
  std::vector<PartEtag> completed;
  std::uint64_t uploaded = 0;
  progress.start_clock();
  std::string part_url = api + "/api/uploads/" + upload_id + "/part";
  // Part numbers start at 1. The pause is checked before each read, so a pause reports part n as
  // the next one to send, and a resume sends it again.
  for (std::uint32_t n = 1; n <= total_parts; ++n) {
    if (pause->load()) {
      print_line("\u23F8\uFE0F  Upload paused at part " + std::to_string(n) + "/" +
                 std::to_string(total_parts));
      progress.paused(uploaded, n);
      return paused_result({upload_id, started->bucket_name, started->object_key, api,
                            request.archive_path, *total_size, total_parts, request.client_id,
                            request.dataset_name});
    }
    auto got = archive->read_chunk(buffer);
    if (!got) return fail("Failed to read file chunk: " + got.error());
    // A zero-byte read means the archive ended before its recorded length; the loop stops and the
    // byte check below reports the change.
    if (*got == 0) break;
    std::span<const char> chunk(buffer.data(), *got);

    print_line("=== REQUESTING PRESIGNED URL ===");
    print_line("URL: " + part_url);
    print_line("Part: " + std::to_string(n) + "/" + std::to_string(total_parts));
    // Each part gets its own address, requested with its number and its exact byte count, so the
    // short last part is announced at its real length.
    auto address = http.post_json(part_url, token, serialize_part_url_request({n, *got}));
    if (!address) return fail("Failed to get presigned URL: " + address.error());
    std::string address_status = status_text(address->status);
    std::string address_body = body_text(*address, "Failed to read response body");
    // The unredacted body is kept for parsing, because the PUT needs the address with its query;
    // only the redacted copy reaches the console and error texts.
    std::string shown_body = without_presigned_query(address_body);
    print_line("Presigned URL response status: " + address_status);
    print_line("Presigned URL response body (first 500 chars): " +
               std::string(first_chars(shown_body, echoed_body_chars)));
    if (!address->ok())
      return fail("Failed to get presigned URL (" + address_status + "): " + shown_body);
    auto presigned = deserialize_presigned_url_response(address_body);
    if (!presigned)
      return fail("Failed to parse presigned URL response: " + presigned.error() +
                  " | Response was: " + shown_body);

    std::string part_label = "Failed to upload part " + std::to_string(n) + ": ";
    // The PUT carries no token; the presigned address is all it sends to the storage side.
    auto put = http.put(presigned->presigned_url, chunk);
    if (!put) return fail(part_label + put.error());
    // A part counts as sent only with a 2xx status and a fully received reply; anything else
    // abandons the upload with the part number in the error.
    if (!put->ok()) return fail(part_label + status_text(put->status));
    if (put->body_error) return fail(part_label + *put->body_error);
    // Parts are recorded only after a successful PUT, in ascending part order, for the completion
    // request.
    completed.push_back({n, part_etag(*put)});

    uploaded += *got;
    progress.uploading(uploaded, n);
    print_line("Part " + std::to_string(n) + "/" + std::to_string(total_parts) +
               " uploaded. Progress: " + percent_one_decimal(progress.percentage(uploaded)) + "%");
  }
  // Catches an archive that shrank (an early zero-byte read) or grew within its last part (a
  // fuller read than planned).
  if (uploaded != *total_size) return size_changed(*total_size, uploaded);

  // ---- complete ----
  auto done = http.post_json(
      api + "/api/uploads/" + upload_id + "/complete", token,
      serialize_complete_upload_request({upload_id, started->object_key, completed}));
  if (!done) return fail("Failed to complete upload: " + done.error());
  if (done->body_error) return fail("Failed to parse complete response: " + *done->body_error);
  // Judged by whether it decodes, whatever the status.
  auto where = deserialize_complete_upload_response(lossy_utf8(done->body));
  if (!where) return fail("Failed to parse complete response: " + where.error());
  progress.completed();
  print_line("\u2705 Upload completed successfully");
  // On success there is no message or state, and the location comes from the completion reply.
  return BackendUploadResult{true,        upload_id,    where->location,
                             *total_size, std::nullopt, std::nullopt};
}

// Resumes from a paused state. It first checks the archive against the recorded size, then asks
// the service which parts it already holds. It then reads the archive again from its start, sends
// only the missing parts and completes the upload.
Result<BackendUploadResult> resume_backend_api_upload(std::string_view upload_state_json,
                                                      std::string_view auth_token,
                                                      const ProgressSink& progress_sink) {
  print_line("\u25B6\uFE0F  resume_backend_api_upload called");
  std::string token(trim_white_space(auth_token));
  // A blank token fails here, before any file or network access; the fresh upload has no such
  // check.
  if (token.empty()) return fail("Cannot resume upload: no authentication token supplied.");
  auto parsed = deserialize_backend_upload_state(upload_state_json);
  if (!parsed) return fail("Failed to parse upload state: " + parsed.error());
  const BackendUploadState& state = *parsed;
  print_line("   Upload ID: " + state.upload_id);
  print_line("   Archive: " + state.archive_path);
  // States without these fields cannot be resumed; the check comes before the archive or the
  // network is touched.
  if (state.client_id.empty() || state.dataset_name.empty())
    return fail(
        "This upload was paused with an older version of the application. Please start a new "
        "upload to continue. (Old paused state is missing required fields)");
  auto length = file_length(state.archive_path);
  if (!length) return fail("Archive file no longer exists: " + length.error());
  // An exact size match is required because part boundaries depend on it; a different length would
  // shift every later 10 MiB stretch.
  if (*length != state.total_bytes)
    return fail("Archive file size changed (was " + std::to_string(state.total_bytes) + ", now " +
                std::to_string(*length) + "). Cannot resume.");

  auto client = HttpClient::create();
  if (!client) return client.take_error();
  HttpClient& http = *client;
  const std::string& api = state.api_url;
  const std::string& upload_id = state.upload_id;

  std::string status_url = api + "/api/uploads/" + upload_id + "/status";
  print_line("Checking upload status: " + status_url);
  auto status_reply = http.get(status_url, token);
  if (!status_reply) return fail("Failed to check upload status: " + status_reply.error());
  // A status other than 2xx fails with the reply body, or with "Unknown error" when the body was
  // cut off.
  if (!status_reply->ok())
    return fail("Failed to check upload status (" + status_text(status_reply->status) +
                "): " + body_text(*status_reply, "Unknown error"));
  if (status_reply->body_error)
    return fail("Failed to parse status response: " + *status_reply->body_error);
  auto held = deserialize_status_response(lossy_utf8(status_reply->body));
  if (!held) return fail("Failed to parse status response: " + held.error());
  std::set<std::uint32_t> held_numbers;
  // Held part numbers go into a set, so each part's lookup is quick and duplicate numbers
  // collapse.
  for (const UploadedPart& part : held->uploaded_parts) held_numbers.insert(part.part_number);
  print_line("Already uploaded " + std::to_string(held_numbers.size()) + " parts");

  PauseFlag pause = make_pause_flag();
  RegistryEntry entry(active_backend_uploads(), upload_id, pause);
  print_line("Resuming upload with upload_id: " + upload_id);

  auto archive = ArchiveReader::open(state.archive_path);
  if (!archive) return fail("Failed to open archive file: " + archive.error());
  std::vector<char> buffer(service_part_size_bytes);
  std::vector<PartEtag> completed;
  // The completion list starts with the held parts and the ETags the service reported for them;
  // newly sent parts are appended after them.
  for (const UploadedPart& part : held->uploaded_parts)
    completed.push_back({part.part_number, part.etag});
  // Part numbers again start at 1 from the archive's first byte, so they match the stretches of
  // the original run.
  std::uint32_t n = 1;
  std::uint64_t uploaded = 0;
  std::string total_label = "/" + std::to_string(state.total_parts);
  Progress progress(progress_sink, upload_id, state.total_bytes, state.total_parts);
  progress.start_clock();
  std::string part_url = api + "/api/uploads/" + upload_id + "/part";
  // There is no fixed bound: the loop ends on the zero-byte read at end of file, and the byte
  // check after it confirms the total.
  for (;; ++n) {
    if (pause->load()) {
      print_line("\u23F8\uFE0F  Upload paused at part " + std::to_string(n) + total_label);
      progress.paused(uploaded, n);
      // The original state text is returned unchanged, so a later resume asks the service again
      // which parts it holds.
      return paused_result(state);
    }
    auto got = archive->read_chunk(buffer);
    if (!got) return fail("Failed to read file chunk: " + got.error());
    if (*got == 0) break;
    std::span<const char> chunk(buffer.data(), *got);
    // Held parts are still read, so the file position stays in step with the part numbers, and
    // their bytes count toward progress and the final total.
    if (held_numbers.contains(n)) {
      print_line("Part " + std::to_string(n) + total_label + " already uploaded, skipping");
      uploaded += *got;
      progress.uploading(uploaded, n);
      continue;
    }

    auto address = http.post_json(part_url, token, serialize_part_url_request({n, *got}));
    if (!address) return fail("Failed to get presigned URL: " + address.error());
    // Here the status is checked before body_error and the reply is not echoed to the console; the
    // error shows the body only in its redacted form.
    if (!address->ok())
      return fail("Failed to get presigned URL: " +
                  without_presigned_query(body_text(*address, "Unknown error")));
    if (address->body_error)
      return fail("Failed to parse presigned URL response: " + *address->body_error);
    auto presigned = deserialize_presigned_url_response(lossy_utf8(address->body));
    if (!presigned) return fail("Failed to parse presigned URL response: " + presigned.error());

    std::string part_label = "Failed to upload part " + std::to_string(n) + ": ";
    auto put = http.put(presigned->presigned_url, chunk);
    if (!put) return fail(part_label + put.error());
    if (!put->ok()) return fail(part_label + status_text(put->status));
    if (put->body_error) return fail(part_label + *put->body_error);
    completed.push_back({n, part_etag(*put)});

    uploaded += *got;
    progress.uploading(uploaded, n);
    print_line("Part " + std::to_string(n) + total_label +
               " uploaded. Progress: " + percent_one_decimal(progress.percentage(uploaded)) + "%");
  }
  // The same size check as the fresh upload, against the size recorded in the state.
  if (uploaded != state.total_bytes) return size_changed(state.total_bytes, uploaded);

  auto done =
      http.post_json(api + "/api/uploads/" + upload_id + "/complete", token,
                     serialize_complete_upload_request({upload_id, state.object_key, completed}));
  if (!done) return fail("Failed to complete upload: " + done.error());
  if (done->body_error) return fail("Failed to parse complete response: " + *done->body_error);
  auto where = deserialize_complete_upload_response(lossy_utf8(done->body));
  if (!where) return fail("Failed to parse complete response: " + where.error());
  progress.completed();
  print_line("\u2705 Upload resumed and completed successfully");
  return BackendUploadResult{true,         upload_id,   where->location, state.total_bytes,
                             std::nullopt, std::nullopt};
}

}  // namespace dv::upload
