/*
 * Runs direct multipart uploads of an archive file. start_s3_upload checks the file, builds the
 * key and the part plan and opens the upload, while resume_s3_upload rebuilds the same
 * DirectUpload from a saved state after check_plan and a size check. Both hand the DirectUpload to
 * upload_parts. That loop reads the archive once from the front: it seeks over parts already
 * listed and reads each other part into one reused buffer, sends it through upload_part_with_retry
 * and reports through Events. The pause flag, registered by RegistryEntry while the loop runs, is
 * checked before each unsent part; abort_s3_upload sets it and discards the upload at the service.
 */
#include "upload/s3_upload.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <new>
#include <set>
#include <thread>

#include "core/handle.h"
#include "model/timestamp.h"
#include "upload/console.h"
#include "upload/s3_keys.h"

namespace dv::upload {
namespace {

using File = Handle<std::FILE, &std::fclose>;

// printf rounding to one decimal, e.g. 12.34 gives "12.3".
std::string one_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

// The byte count in units of mib_bytes, as printed before "MB" on the console lines.
std::string mib_text(std::uint64_t bytes) {
  return one_decimal(static_cast<double>(bytes) / static_cast<double>(mib_bytes));
}

// Standard output is flushed first so that a warning does not overtake console lines still
// buffered there when both streams share a terminal.
void print_warning_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Callers pass a total above 0; e.g. 30 of 120 bytes gives 25.0.
double percentage_of(std::uint64_t uploaded, std::uint64_t total) {
  return static_cast<double>(uploaded) / static_cast<double>(total) * 100.0;
}

std::string s3_uri(const DirectUpload& upload) {
  return "s3://" + upload.bucket_name + "/" + upload.s3_key;
}

// Bytes in part n (from 1) of the plan; 0 past the archive's end.
std::uint64_t part_length(const DirectUpload& upload, std::uint32_t n) {
  // Example: 25 bytes in parts of 10 gives part 3 an offset of 20 and a length of min(10, 5) = 5;
  // part 4 has offset 30 >= 25 and length 0.
  std::uint64_t offset = static_cast<std::uint64_t>(n - 1) * upload.part_size;
  if (offset >= upload.total_bytes) return 0;
  return std::min(upload.part_size, upload.total_bytes - offset);
}

// Reads exactly buffer.size() bytes from the current position.
Result<void> read_exactly(std::FILE* file, std::vector<char>& buffer) {
  // A short count is either a read error (ferror set, errno describes it) or the end of the file,
  // which comes sooner than the plan expects.
  std::size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
  if (got == buffer.size()) return {};
  if (std::ferror(file)) return fail(os_error_text(errno));
  return fail("failed to fill whole buffer");
}

struct FileInfo {
  std::uint64_t length = 0;
  bool regular = false;
};

Result<FileInfo> file_info(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts as regular.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
  return FileInfo{static_cast<std::uint64_t>(info.st_size), S_ISREG(info.st_mode)};
}

// A saved state that does not describe its own archive would complete a
// wrong object: parts past the end, a list naming parts the plan does not
// have, or sizes that do not fit the plan.
Result<void> check_plan(const S3UploadState& state) {
  // Ceiling division: 25 bytes in parts of 10 gives 2 + 1 = 3 parts.
  std::uint64_t parts =
      state.total_bytes / state.part_size + (state.total_bytes % state.part_size ? 1 : 0);
  if (parts != state.total_parts)
    return fail("total_parts " + std::to_string(state.total_parts) + " does not match " +
                std::to_string(state.total_bytes) + " bytes in parts of " +
                std::to_string(state.part_size) + " bytes");
  // Only total_bytes and part_size are filled, which is enough for part_length.
  DirectUpload plan;
  plan.total_bytes = state.total_bytes;
  plan.part_size = state.part_size;
  for (const CompletedPartInfo& part : state.completed_parts) {
    // Part numbers must lie in 1..total_parts.
    if (part.part_number < 1 || static_cast<std::uint32_t>(part.part_number) > state.total_parts)
      return fail("completed part " + std::to_string(part.part_number) + " is not one of the " +
                  std::to_string(state.total_parts) + " parts");
    // Each listed part must have exactly its planned length, e.g. part 3 of 25 bytes in parts of
    // 10 must be 5 bytes.
    std::uint64_t expected = part_length(plan, static_cast<std::uint32_t>(part.part_number));
    if (part.size != expected)
      return fail("completed part " + std::to_string(part.part_number) + " has size " +
                  std::to_string(part.size) + ", not " + std::to_string(expected));
  }
  return {};
}

// Holds references to the sink and the upload, so it must not outlive either. emit takes the
// upload id and the totals from the upload and the rest from its arguments; it sends nothing when
// the sink tests false.
class Events {
 public:
  Events(const ProgressSink& sink, const DirectUpload& upload) : sink_(sink), upload_(upload) {}

  void emit(const char* status, std::uint64_t uploaded, std::uint32_t part, double percentage,
            std::uint64_t speed = 0, std::uint64_t eta = 0) const {
    if (!sink_) return;
    sink_(UploadProgress{upload_.upload_id, upload_.total_bytes, uploaded, part,
                         upload_.total_parts, status, percentage, speed, eta});
  }

 private:
  const ProgressSink& sink_;
  const DirectUpload& upload_;
};

}  // namespace

// Speed is uploaded bytes over seconds and the ETA is the remaining bytes over that speed, in
// integer division. Example: 300 of 1000 bytes in 2 s gives 150 B/s and 700 / 150 = 4 s. An
// elapsed time of 0 or less leaves both at 0.
DirectRate direct_rate(std::uint64_t uploaded_bytes, std::uint64_t total_bytes,
                       double elapsed_seconds) {
  DirectRate rate;
  if (elapsed_seconds > 0) {
    double speed = static_cast<double>(uploaded_bytes) / elapsed_seconds;
    constexpr double limit = 18446744073709551616.0;  // 2^64
    // This test is also true for NaN. The upper clamp is needed because converting a double of
    // 2^64 or more to uint64 is undefined.
    if (!(speed >= 0)) {
      rate.speed_bytes_per_sec = 0;
    } else if (speed >= limit) {
      rate.speed_bytes_per_sec = std::numeric_limits<std::uint64_t>::max();
    } else {
      rate.speed_bytes_per_sec = static_cast<std::uint64_t>(speed);
    }
  }
  std::uint64_t remaining = uploaded_bytes < total_bytes ? total_bytes - uploaded_bytes : 0;
  // A speed under 1 B/s truncates to 0, and then the ETA stays 0 instead of dividing by zero.
  if (rate.speed_bytes_per_sec > 0) rate.eta_seconds = remaining / rate.speed_bytes_per_sec;
  return rate;
}

// Keeps the input order and pairs each ETag with its part number.
std::vector<S3CompletedPart> to_s3_completed_parts(const std::vector<CompletedPartInfo>& parts) {
  std::vector<S3CompletedPart> out;
  out.reserve(parts.size());
  for (const CompletedPartInfo& part : parts) out.push_back({part.e_tag, part.part_number});
  return out;
}

// Before attempt k > 1 it sleeps 2^(k-1) seconds, so with 3 attempts the waits are 2 s and 4 s.
// client.upload_part answers a Result of an optional ETag. A transport failure is warned about and
// retried. A success without an ETag fails at once with no retry. With max_attempts of 0 or less
// no attempt is made and the final text ends with an empty error.
Result<std::string> upload_part_with_retry(S3Client& client, const std::string& bucket_name,
                                           const std::string& s3_key, const std::string& upload_id,
                                           std::int32_t part_number, std::span<const char> bytes,
                                           int max_attempts) {
  std::string n = std::to_string(part_number);
  std::string max = std::to_string(max_attempts);
  std::string last_error;
  for (int attempt = 1; attempt <= max_attempts; ++attempt) {
    if (attempt > 1) {
      long wait_seconds = 1L << (attempt - 1);
      print_line("   Retry " + std::to_string(attempt) + "/" + max + " for part " + n + " after " +
                 std::to_string(wait_seconds) + "s");
      std::this_thread::sleep_for(std::chrono::seconds(wait_seconds));
    }
    auto etag = client.upload_part(bucket_name, s3_key, upload_id, part_number, bytes);
    if (etag) {
      if (!*etag) return fail("No ETag returned for part " + n);
      return std::move(**etag);
    }
    last_error = "Part " + n + " upload failed: " + etag.error();
    print_warning_line("   \u26A0\uFE0F " + last_error);
  }
  return fail("Failed to upload part " + n + " after " + max + " retries: " + last_error);
}

Result<S3UploadResult> upload_parts(S3Client& client, const DirectUpload& upload,
                                    const std::vector<CompletedPartInfo>& uploaded_parts,
                                    const PauseFlag& pause, const ProgressSink& progress) {
  File file(std::fopen(upload.archive_path.c_str(), "rb"));
  if (!file) return fail("Failed to open archive: " + os_error_text(errno));

  // The saved list is copied so that new parts can be appended. uploaded starts at the sum of the
  // listed sizes, so percentages count earlier runs too.
  std::vector<CompletedPartInfo> parts = uploaded_parts;
  std::uint64_t uploaded = 0;
  for (const CompletedPartInfo& part : parts) uploaded += part.size;
  // The clock starts with this run, while uploaded already includes earlier parts, and direct_rate
  // divides the two.
  auto start = std::chrono::steady_clock::now();
  std::set<std::int32_t> listed;
  for (const CompletedPartInfo& part : parts) listed.insert(part.part_number);

  Events events(progress, upload);
  std::string of_total = "/" + std::to_string(upload.total_parts);
  std::vector<char> buffer;
  // Parts are visited in number order, so the file position always equals the offset of part n.
  // Listed parts are skipped by seeking their planned length, and all other parts are read in
  // full.
  for (std::uint32_t n = 1; n <= upload.total_parts; ++n) {
    std::uint64_t size = part_length(upload, n);
    auto number = static_cast<std::int32_t>(n);
    if (listed.contains(number)) {
      if (::fseeko(file.get(), static_cast<off_t>(size), SEEK_CUR) != 0)
        return fail("Failed to seek in archive: " + os_error_text(errno));
      continue;
    }

    // Checked only before a part that still has to be sent. The saved state lists every part
    // finished so far, including this run's. The open multipart upload is left at the service, so
    // resume_s3_upload can continue at this part.
    if (pause->load()) {
      print_line("\u23F8\uFE0F  Upload paused at part " + std::to_string(n) + of_total);
      S3UploadState state{upload.upload_id, upload.bucket_name,  upload.s3_key, upload.archive_path,
                          upload.part_size, upload.total_bytes,  parts,         upload.total_parts,
                          upload.client_id, upload.dataset_name, rfc3339_now()};
      events.emit("paused", uploaded, n, percentage_of(uploaded, upload.total_bytes));
      std::string state_text;
      // Serialization may throw; the exception becomes an error result instead of escaping the
      // loop.
      try {
        state_text = serialize_s3_upload_state(state);
      } catch (const std::exception& e) {
        return fail(std::string("Failed to serialize pause state: ") + e.what());
      }
      return S3UploadResult{false,        upload.s3_key, s3_uri(upload),       upload.upload_id,
                            std::nullopt, uploaded,      std::move(state_text)};
    }

    std::string read_failure = "Failed to read part " + std::to_string(n) + " from archive: ";
    // resize can throw bad_alloc for a large part size. The buffer is reused across parts, so
    // later parts of the same size need no new allocation.
    try {
      buffer.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      return fail(read_failure + "cannot hold a part of " + std::to_string(size) +
                  " bytes in memory");
    }
    if (auto r = read_exactly(file.get(), buffer); !r) return fail(read_failure + r.error());

    // Any part that fails after its attempts ends the loop, and the multipart upload stays open.
    auto etag = upload_part_with_retry(client, upload.bucket_name, upload.s3_key, upload.upload_id,
                                       number, buffer, part_attempt_limit);
    if (!etag) return etag.take_error();
    // A part is recorded only after its upload succeeded, so a pause state never lists an unsent
    // part.
    parts.push_back({number, std::move(*etag), size});
    uploaded += size;

    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    DirectRate rate = direct_rate(uploaded, upload.total_bytes, elapsed.count());
    double percentage = percentage_of(uploaded, upload.total_bytes);
    events.emit("uploading", uploaded, n, percentage, rate.speed_bytes_per_sec, rate.eta_seconds);
    print_line("   Part " + std::to_string(n) + of_total + " uploaded (" + one_decimal(percentage) +
               "%)");
  }
  // The last part's bytes are no longer needed while the service joins them.
  std::vector<char>().swap(buffer);

  print_line("\u2705 All parts uploaded, completing multipart upload...");
  events.emit("completing", uploaded, upload.total_parts, 100.0);
  // Completion gets the parts in ascending number order. Saved parts can come in any order and
  // this run's parts are appended after them, so the list is sorted.
  std::vector<CompletedPartInfo> sorted = parts;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.part_number < b.part_number; });
  auto done = client.complete_multipart_upload(upload.bucket_name, upload.s3_key, upload.upload_id,
                                               to_s3_completed_parts(sorted));
  if (!done) return fail("Failed to complete multipart upload: " + done.error());
  print_line("\u2705 S3 upload completed: " + s3_uri(upload));
  // Reports the whole archive as uploaded once the service has joined the parts.
  events.emit("completed", upload.total_bytes, upload.total_parts, 100.0);
  return S3UploadResult{true,         upload.s3_key,      s3_uri(upload), upload.upload_id,
                        std::nullopt, upload.total_bytes, std::nullopt};
}

// Every check that can fail comes before create_multipart_upload, so those failures leave nothing
// open; failures after it leave the upload open.
Result<S3UploadResult> start_s3_upload(const S3UploadConfig& config, const ProgressSink& progress) {
  print_line("\U0001F4E4 start_s3_upload called");
  print_line("   Archive: " + config.archive_path);
  print_line("   Bucket: " + config.bucket_name);
  print_line("   Client: " + config.client_id);
  print_line("   Dataset: " + config.dataset_name);

  // The key takes the current clock reading. The second file_info call supplies the length and the
  // file type.
  if (!file_info(config.archive_path))
    return fail("Archive file not found: " + config.archive_path);
  S3Client client = build_s3_client(config.cognito_credentials);
  std::string s3_key = build_archive_s3_key(config.client_id, config.dataset_name);
  PauseFlag pause = make_pause_flag();

  auto info = file_info(config.archive_path);
  if (!info) return fail("Failed to read archive file: " + info.error());
  // A folder has a length too; sending it would leave an open upload behind.
  if (!info->regular) return fail("Failed to read archive file: not a regular file");
  std::uint64_t total_bytes = info->length;
  // An empty file is rejected here.
  if (total_bytes == 0) return fail("Archive file is empty");
  // Errors from the part size and part count helpers are returned unchanged.
  auto part_size = s3_part_size_bytes(config.part_size_mb);
  if (!part_size) return part_size.take_error();
  auto total_parts = s3_part_count(total_bytes, *part_size);
  if (!total_parts) return total_parts.take_error();

  print_line("\U0001F4E4 Starting S3 multipart upload");
  print_line("   File: " + config.archive_path);
  print_line("   Size: " + std::to_string(total_bytes) + " bytes (" + mib_text(total_bytes) +
             " MB)");
  print_line("   Bucket: " + config.bucket_name);
  print_line("   Key: " + s3_key);
  print_line("   Parts: " + std::to_string(*total_parts) + " x " + mib_text(*part_size) + " MB");

  auto created =
      client.create_multipart_upload(config.bucket_name, s3_key, std::string(archive_content_type));
  if (!created) return fail("Failed to create multipart upload: " + created.error());
  // The call succeeded but carried no upload id.
  if (!*created) return fail("No upload_id returned from S3");
  // A reference into `created`, which lives until this function returns.
  const std::string& upload_id = **created;
  print_line("   Upload ID: " + upload_id);

  DirectUpload upload{config.bucket_name,  s3_key,           upload_id,
                      config.archive_path, total_bytes,      *part_size,
                      *total_parts,        config.client_id, config.dataset_name};
  // Registered before the loop so that pause and abort can find the upload by id. The guard
  // unregisters the entry when this function returns, but only if it still holds this flag.
  RegistryEntry entry(active_s3_uploads(), upload_id, pause);
  return upload_parts(client, upload, {}, pause, progress);
}

// The saved plan is checked before the file or the network is touched. The archive is compared by
// length only.
Result<S3UploadResult> resume_s3_upload(std::string_view upload_state_json,
                                        const CognitoCredentials& credentials,
                                        const ProgressSink& progress) {
  print_line("\u25B6\uFE0F  resume_s3_upload called");
  auto parsed = deserialize_s3_upload_state(upload_state_json);
  if (!parsed) return fail("Failed to parse upload state: " + parsed.error());
  const S3UploadState& state = *parsed;
  // Plan errors are reported under the same "parse" wording as JSON errors.
  if (auto plan = check_plan(state); !plan)
    return fail("Failed to parse upload state: " + plan.error());
  print_line("   Upload ID: " + state.upload_id);
  print_line("   Archive: " + state.archive_path);
  print_line("   Completed parts: " + std::to_string(state.completed_parts.size()) + "/" +
             std::to_string(state.total_parts));

  auto info = file_info(state.archive_path);
  if (!info)
    return fail("Archive file not accessible: " + state.archive_path + " - " + info.error());
  if (info->length != state.total_bytes)
    return fail("Archive file size changed (expected " + std::to_string(state.total_bytes) +
                " bytes, found " + std::to_string(info->length) +
                " bytes). Please re-export the dataset.");

  S3Client client = build_s3_client(credentials);
  PauseFlag pause = make_pause_flag();
  // A fresh flag replaces any entry still held under this id.
  RegistryEntry entry(active_s3_uploads(), state.upload_id, pause);
  DirectUpload upload{state.bucket_name,  state.s3_key,      state.upload_id,
                      state.archive_path, state.total_bytes, state.part_size,
                      state.total_parts,  state.client_id,   state.dataset_name};
  return upload_parts(client, upload, state.completed_parts, pause, progress);
}

// The flag is set first so that a loop running in this process stops before its next part, whether
// or not one is registered.
Result<void> abort_s3_upload(const std::string& upload_id, const std::string& bucket_name,
                             const std::string& s3_key, const CognitoCredentials& credentials) {
  print_line("\U0001F5D1\uFE0F  abort_s3_upload called");
  print_line("   Upload ID: " + upload_id);
  print_line("   Bucket: " + bucket_name);
  print_line("   Key: " + s3_key);
  // A loop still running for this upload stops at its next part.
  (void)active_s3_uploads().set_if_present(upload_id);
  S3Client client = build_s3_client(credentials);
  auto aborted = client.abort_multipart_upload(bucket_name, s3_key, upload_id);
  if (!aborted) return fail("Failed to abort multipart upload: " + aborted.error());
  // Runs only after the service accepted the abort, and removes the entry whatever flag it holds.
  active_s3_uploads().remove(upload_id);
  print_line("\u2705 Multipart upload aborted successfully");
  return {};
}

}  // namespace dv::upload
