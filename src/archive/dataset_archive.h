// create_dataset_archive: packs the export files of one dataset into a
// gzip-compressed GNU tar archive at `archive_path`: "{dataset}/schema.json"
// first, then each file as "{dataset}/{entry_name}" in request order, each
// streamed from disk. Progress lines go to standard output.
//
// Every failure is reported inside the ArchiveResult (`success` false,
// `error` set, `files_included` = files added so far). Before anything is
// written, every export file must exist, every name inside the archive
// must stay under the dataset's folder (no empty, "." or ".." part, no
// leading separator) and the archive must not be one of the export files.
// The archive is written under a temporary name beside the target and
// renamed into place only once complete, so a failure leaves no archive
// and keeps every export file; the export files are deleted only after
// the rename, and a failed deletion is a warning only. Runs synchronously;
// calls on different paths are independent.
#pragma once

#include "model/archive.h"

namespace dv::archive {

ArchiveResult create_dataset_archive(const DatasetArchiveConfig& config);

}  // namespace dv::archive
