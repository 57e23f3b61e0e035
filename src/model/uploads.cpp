/*
 * Checks parsed upload states and request part sizes against S3's multipart limits, and derives
 * part sizes in bytes and part counts. Both state readers return a parse failure unchanged and
 * check only a state that parsed. The helpers build refusal texts that name each limit with its
 * numbers.
 */
#include "model/uploads.h"

namespace dv {

namespace {

std::string n(std::uint64_t v) { return std::to_string(v); }

std::string part_size_range_text(std::uint64_t bytes) {
  return "part_size " + n(bytes) + " is outside S3's part sizes of " + n(s3_min_part_size_bytes) +
         " to " + n(s3_max_part_size_bytes) + " bytes";
}

std::string too_many_parts_text(std::uint64_t parts) {
  return "total_parts " + n(parts) + " exceeds S3's limit of " + n(s3_max_parts) + " parts";
}

}  // namespace

Result<BackendUploadState> deserialize_backend_upload_state(std::string_view text) {
  auto state = json::from_text<BackendUploadState>(text);
  if (!state) return state;
  // A backend state carries no part size, so only its part count is checked.
  if (state->total_parts > s3_max_parts) return fail(too_many_parts_text(state->total_parts));
  return state;
}

Result<S3UploadState> deserialize_s3_upload_state(std::string_view text) {
  auto state = json::from_text<S3UploadState>(text);
  if (!state) return state;
  // The resume divides by the part size and numbers parts from these values:
  // a hand-edited state must not reach it with values S3 would never take.
  if (state->part_size < s3_min_part_size_bytes || state->part_size > s3_max_part_size_bytes)
    return fail(part_size_range_text(state->part_size));
  if (state->total_parts > s3_max_parts) return fail(too_many_parts_text(state->total_parts));
  for (const auto& part : state->completed_parts) {
    // part_number is signed, so the lower bound catches zero and negatives; the limit is cast to
    // int32 so both sides of the comparison are signed.
    if (part.part_number < 1 || part.part_number > static_cast<std::int32_t>(s3_max_parts)) {
      return fail("part number " + std::to_string(part.part_number) +
                  " in completed_parts is outside 1 to " + n(s3_max_parts));
    }
  }
  return state;
}

Result<std::uint64_t> s3_part_size_bytes(std::optional<std::uint64_t> part_size_mb) {
  if (!part_size_mb) return default_part_size_bytes;
  // Compared in MiB, before multiplying, so a huge value cannot wrap around.
  if (*part_size_mb < s3_min_part_size_bytes / mib_bytes ||
      *part_size_mb > s3_max_part_size_bytes / mib_bytes) {
    return fail("part_size_mb " + n(*part_size_mb) + " is outside S3's part sizes of " +
                n(s3_min_part_size_bytes / mib_bytes) + " to " +
                n(s3_max_part_size_bytes / mib_bytes) + " MiB");
  }
  // Example: 8 gives 8 × 1048576 = 8388608 bytes.
  return *part_size_mb * mib_bytes;
}

Result<std::uint32_t> s3_part_count(std::uint64_t total_bytes, std::uint64_t part_size_bytes) {
  if (part_size_bytes < s3_min_part_size_bytes || part_size_bytes > s3_max_part_size_bytes)
    return fail(part_size_range_text(part_size_bytes));
  // Rounds up: 25 MiB in 10 MiB parts gives 2 whole parts plus 1 for the 5 MiB rest, so 3.
  std::uint64_t parts = total_bytes / part_size_bytes + (total_bytes % part_size_bytes ? 1 : 0);
  // Zero bytes gives zero from the division, so this forces one empty part.
  if (parts == 0) parts = 1;
  if (parts > s3_max_parts) {
    return fail("an archive of " + n(total_bytes) + " bytes needs " + n(parts) + " parts of " +
                n(part_size_bytes) + " bytes, beyond S3's limit of " + n(s3_max_parts) + " parts");
  }
  // The cast cannot lose bits: parts is at most 10,000 here.
  return static_cast<std::uint32_t>(parts);
}

}  // namespace dv
