// Test support for the database-export suites: export requests built as
// JSON, one export run in this process with its progress events recorded,
// and the helpers of the file-export suites (temporary folders, the
// headless host, the key-service peer).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../export/export_test_support.h"
#include "command/event_sink.h"
#include "model/export.h"
#include "model/json/value.h"

namespace dv::test {

// A column rule: name, imported, not pseudonymised, plus the members of
// `extra` (a JSON object text).
json::Value rule(const std::string& name, std::string_view extra = "{}");

// A request over `database_config` writing `output`; the members of `extra`
// (a JSON object text) are added or replace the defaults (delimiter ",",
// include_headers true, no table, no query).
json::Value export_request(const json::Value& database_config, const std::string& output,
                           const std::vector<json::Value>& columns, std::string_view extra = "{}");

json::Value sqlite_source(const std::string& path);

struct ExportRun {
  ExportResult result;
  std::vector<std::string> events;  // "export-progress" payloads, in order
};

// streaming_database_export in this process; "config.json" is looked for in
// `resource_dir`.
ExportRun run_export(const json::Value& request,
                     std::optional<std::filesystem::path> resource_dir = std::nullopt);

// The payload text of one progress event.
std::string progress(std::uint64_t current, std::uint64_t total, const std::string& status,
                     double percentage);

// The lines of a file without their line feeds; every line must end in one.
std::vector<std::string> file_lines(const std::filesystem::path& path);

}  // namespace dv::test
