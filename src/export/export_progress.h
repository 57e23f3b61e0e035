// "export-progress" events of an export run.
//
// emit_export_progress sends one ExportProgress payload, in its declared key
// order; a sink that fails is ignored, since progress never changes a run.
// FileExportProgress paces the events of a file export: the start event
// {0, 0, start text, 0.0}, one event whenever the written count reaches a
// multiple of 100 ("Processing row {written} of {total}", written / total x
// 100, uncapped, 0.0 while the total is 0) and the end event {written,
// total, end text, 100.0}. One per run; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "command/event_sink.h"
#include "model/export.h"

namespace dv::exports {

inline constexpr std::string_view export_progress_event = "export-progress";
inline constexpr std::uint64_t progress_every_rows = 100;

void emit_export_progress(EventSink& events, const ExportProgress& progress);

class FileExportProgress {
 public:
  FileExportProgress(EventSink& events, std::string_view start_text, std::string_view end_text)
      : events_(events), start_text_(start_text), end_text_(end_text) {}

  void start();
  void set_total(std::uint64_t total) { total_ = total; }
  std::uint64_t total() const { return total_; }
  void row_written(std::uint64_t written);
  void finish(std::uint64_t written);

 private:
  EventSink& events_;
  std::string_view start_text_;
  std::string_view end_text_;
  std::uint64_t total_ = 0;
};

}  // namespace dv::exports
