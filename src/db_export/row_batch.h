// The row phase every engine path shares: result columns mapped to the
// column rules once, rows collected as value texts in batches of 20,000,
// each batch finished on the data-parallel pool and written in row order,
// and "export-progress" after each full batch.
//
// A row's cells follow the rules in three passes: plain imported columns,
// then imported pseudonymised columns (with an encrypted copy), then
// anonymised columns (without). For NDJSON a rule whose name is not among
// the result's columns gives no cell; for CSV it gives empty fields of the
// right number. When two result columns share a name, the later one counts,
// except for NDJSON from SQLite and MySQL, where the first does. On the
// pool each row gets its keyed hashes, reductions, encrypted values and
// tokens, then its CSV record or NDJSON line; the first failing row in
// batch order fails the batch and nothing of it is written. Failures are
// the texts of the row transforms, "Failed to write batch: {e}" and
// "Failed to write final batch: {e}" (NDJSON) or "Failed to write record:
// {e}" (CSV). One batcher per run, used by the run's task alone; the pool
// threads only read the batch, the rules, the keys and the cipher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_context.h"
#include "core/result.h"
#include "db_export/export_output.h"
#include "export/export_columns.h"
#include "model/export.h"
#include "protect/hash_keys.h"
#include "protect/value_cipher.h"

namespace dv::db_export {

enum class OutputFormat { ndjson, csv };
enum class Engine { sqlite, postgresql, mysql };

inline constexpr std::size_t batch_rows = 20000;

// What an export lends its engine path for the row phase.
struct StreamContext {
  OutputFormat format;
  Engine engine;
  const exports::ColumnLists& lists;
  const protect::HashKeys& keys;
  const protect::ValueCipher* cipher;
  ExportOutput& output;
  const AppHandle& app;
  std::uint64_t& rows_written;
};

void emit_progress(const AppHandle& app, const ExportProgress& progress);

class RowBatcher {
 public:
  // `total` is the counted rows, none for SQLite (which counts none).
  RowBatcher(StreamContext& context, std::optional<std::uint64_t> total);

  // Maps the rules to result positions; once, before the first row. Gives
  // the number of distinct names.
  std::size_t set_columns(std::span<const std::string> names);
  bool has_columns() const { return mapped_; }

  // Adds one row; append_value(position, out) appends the text of the value
  // at a result position (nothing for NULL). A full batch is written.
  template <class AppendValue>
  Status add_row(AppendValue&& append_value) {
    for (const Cell& cell : cells_) {
      starts_.push_back(values_.size());
      if (cell.position >= 0) append_value(static_cast<std::size_t>(cell.position), values_);
    }
    if (++batch_size_ == batch_rows) return write_batch(false);
    return ok();
  }

  // Writes the last, partial batch (nothing when it is empty).
  Status finish() { return write_batch(true); }

 private:
  enum class Pass { plain, pseudonymised, anonymised };
  struct Cell {
    Pass pass;
    const protect::PreparedColumn* rule;
    long position;          // -1: not among the result's columns
    std::string type_name;  // NDJSON plain cells: the rule's column type
  };

  Status write_batch(bool final);
  Status transform_rows(std::size_t first, std::size_t end, std::string& out) const;
  std::string_view value(std::size_t row, std::size_t cell) const;
  void report_progress() const;

  StreamContext& context_;
  std::optional<std::uint64_t> total_;
  bool mapped_ = false;
  std::vector<Cell> cells_;
  // The batch: every value text end to end, and where each one starts.
  std::string values_;
  std::vector<std::size_t> starts_;
  std::size_t batch_size_ = 0;
  std::vector<std::string> chunk_texts_;
};

}  // namespace dv::db_export
