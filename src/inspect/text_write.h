// The page's small text writes: append_text_file and write_text_file.
//
// Both write the UTF-8 bytes of `content` unchanged (no byte-order mark, no
// line-ending conversion) and create no folders. write_text_file builds the
// new content in a temporary file beside the target and renames it over
// the target only once it is complete, so a failed write leaves the earlier
// file as it was and no partial file behind ("Failed to write file: {e}").
// append_text_file appends at the end, creating the file when missing
// ("Failed to open file for appending: {e}"); when a write fails it cuts
// the file back to its earlier length before reporting ("Failed to write to
// file: {e}"). {e} is the system's message and " (os error N)". Every file
// is closed before the call returns; nothing serialises calls on one path.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace dv::inspect {

Status append_text_file(const std::filesystem::path& file_path, std::string_view content);
Status write_text_file(const std::filesystem::path& file_path, std::string_view content);

}  // namespace dv::inspect
