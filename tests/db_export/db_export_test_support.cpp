/*
 * Builds export requests as JSON objects whose defaults the caller's extra members override, runs
 * streaming_database_export in this process against a sink that records only its progress events,
 * and reads output files back as lines. run_export parses the request into the export config first
 * and throws on a bad one, so a broken request stops the test before any export runs. progress
 * renders an expected event through JsonText::of, so it compares with recorded payloads as text.
 */
#include "db_export_test_support.h"

#include <gtest/gtest.h>

#include "command/command_context.h"
#include "command/json_text.h"
#include "db_export/db_export.h"
#include "model/json/record.h"

namespace dv::test {
namespace {

// Keeps only "export-progress" payloads, in arrival order; emit and events share one mutex, and
// events returns a copy.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, JsonText payload) override {
    std::lock_guard lock(m_);
    if (event == "export-progress") events_.push_back(payload.text());
  }
  std::vector<std::string> events() {
    std::lock_guard lock(m_);
    return events_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> events_;
};

// Any text that is not a JSON object throws, failing the calling test.
json::Object object_of(std::string_view text) {
  auto v = json::parse(text);
  if (!v || v->kind() != json::Value::Kind::object) throw std::runtime_error("bad test JSON");
  return v->as_object();
}

}  // namespace

// Defaults first, then each member of extra replaces or adds one.
json::Value rule(const std::string& name, std::string_view extra) {
  json::Object r{{"name", json::Value(name)},
                 {"should_import", json::Value(true)},
                 {"should_pseudonymize", json::Value(false)}};
  for (auto& [k, v] : object_of(extra)) r.insert_or_assign(k, v);
  return json::Value(std::move(r));
}

json::Value export_request(const json::Value& database_config, const std::string& output,
                           const std::vector<json::Value>& columns, std::string_view extra) {
  json::Object r{{"database_config", database_config},
                 {"output_file_path", json::Value(output)},
                 {"delimiter", json::Value(",")},
                 {"include_headers", json::Value(true)},
                 {"columns", json::Value(json::Array(columns.begin(), columns.end()))}};
  for (auto& [k, v] : object_of(extra)) r.insert_or_assign(k, v);
  return json::Value(std::move(r));
}

// The file path goes in database; host, port and credentials stay empty or zero.
json::Value sqlite_source(const std::string& path) {
  return json::Value(json::Object{{"db_type", json::Value("sqlite")},
                                  {"host", json::Value("")},
                                  {"port", json::Value(std::uint64_t{0})},
                                  {"database", json::Value(path)},
                                  {"username", json::Value("")},
                                  {"password", json::Value("")},
                                  {"use_connection_string", json::Value(false)}});
}

// The sink is read only after the export returns, so events holds every progress payload emitted.
ExportRun run_export(const json::Value& request,
                     std::optional<std::filesystem::path> resource_dir) {
  auto config = json::from_value<DatabaseStreamingExportConfig>(request);
  if (!config) throw std::runtime_error("bad test request: " + config.error());
  RecordingSink sink;
  AppHandle app(config::AppPaths(std::move(resource_dir)), sink);
  ExportRun run;
  run.result = db_export::streaming_database_export(*config, app);
  run.events = sink.events();
  return run;
}

std::string progress(std::uint64_t current, std::uint64_t total, const std::string& status,
                     double percentage) {
  return JsonText::of(ExportProgress{current, total, status, percentage}).text();
}

// An empty file gives no lines and a final line feed adds no empty line; a last line without one
// is still returned but fails the test.
std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::string text = read_file(path);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << path << ": last line has no line feed";
      end = text.size();
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace dv::test
