/*
 * Sends progress payloads and paces them by the written-row count. A run calls start, then
 * set_total, then row_written after each row, then finish.
 */
#include "export/export_progress.h"

#include "command/json_text.h"

namespace dv::exports {

void emit_export_progress(EventSink& events, const ExportProgress& progress) {
  // Building the payload sits inside the try as well, so a failure there is dropped just like a
  // failed emit.
  try {
    events.emit(export_progress_event, JsonText::of(progress));
  } catch (...) {
    // A lost progress event is not a failed export.
  }
}

void FileExportProgress::start() {
  emit_export_progress(events_, ExportProgress{0, 0, std::string(start_text_), 0.0});
}

void FileExportProgress::row_written(std::uint64_t written) {
  // With written 250 nothing is sent; with written 300 the event reads "Processing row 300 of
  // {total}".
  if (written % progress_every_rows != 0) return;
  double percentage =
      total_ == 0 ? 0.0 : static_cast<double>(written) / static_cast<double>(total_) * 100.0;
  emit_export_progress(events_, ExportProgress{written, total_,
                                               "Processing row " + std::to_string(written) +
                                                   " of " + std::to_string(total_),
                                               percentage});
}

void FileExportProgress::finish(std::uint64_t written) {
  emit_export_progress(events_, ExportProgress{written, total_, std::string(end_text_), 100.0});
}

}  // namespace dv::exports
