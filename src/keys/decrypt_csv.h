// decrypt_csv: a readable copy of a protected CSV export.
//
// Unwraps the dataset key at the key service (never generating one; a
// local-development export, whose wrapped key is empty, uses
// LOCAL_DEV_ENCRYPTION_KEY when ALLOW_LOCAL_DEV_ENCRYPTION is exactly
// "true"), combines it with the password key as the export did, then
// streams the input one record at a time and writes each record with the
// selected columns decrypted, comma-delimited. "decrypt-progress" events
// report the start, about every hundredth record and the end.
//
// The output is written to a temporary file beside it and renamed into
// place only when complete; on any failure it is removed and an existing
// file of that name is left as it was. An output path that is the input
// file itself is refused. A cell that does not decrypt keeps its text and a
// record that cannot be read is skipped, each with a console warning; the
// answer says how many records were skipped, and a run where selected
// columns hold values but none decrypts (wrong key or password) fails.
//
// Answers a DecryptResult for every failure up to the header row, and an
// error text when the header row cannot be written or the output cannot be
// completed. Console lines go to standard output and never show a key,
// hash, token or cell value. One task per call; shares nothing.
#pragma once

#include "appconfig/app_paths.h"
#include "command/event_sink.h"
#include "core/result.h"
#include "model/export.h"
#include "model/keys.h"

namespace dv::keys {

Result<DecryptResult> decrypt_csv(const config::AppPaths& paths, EventSink& events,
                                  const DecryptCsvConfig& config);

}  // namespace dv::keys
