// Reading and writing "config.json".
//
// load_config tries the resource copy first and falls back to the user
// copy only when the resource copy is missing, unreadable or unparsable;
// it reads from disk on every call (nothing is cached) and prints its
// progress lines to standard output. save_config writes the user copy
// indented, through a temporary file in the same folder that is renamed
// over the target, so a failed save leaves the old file whole and a
// reader never sees half a file. Error texts are the commands' own
// (see each function). Thread-safe; nothing locks the file itself.
#pragma once

#include <filesystem>
#include <string>

#include "appconfig/app_paths.h"
#include "core/result.h"
#include "model/config.h"

namespace dv::config {

// Failures: "Failed to get app config directory: {e}", "No config file
// found. Please ensure config.json exists in the application resources.",
// "Failed to read config at {path}: {e}", "Failed to parse config at
// {path}: {e}" ({path} as quoted_path).
Result<AppConfig> load_config(const AppPaths& paths);

// Returns the path written. Failures: "Failed to get app config directory:
// {e}", "Failed to create config directory: {e}", "Failed to write config
// file: {e}".
Result<std::filesystem::path> save_config(const AppPaths& paths, const AppConfig& config);

// The whole file as UTF-8 text; the error is the system's text, or
// "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

// Replaces `path` with `content` through a temporary file in the same
// folder; on failure the target is untouched and no temporary file stays.
Status replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace dv::config
