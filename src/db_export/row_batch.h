// The row phase every engine path shares: result columns mapped to the
// column rules once, rows collected as value texts in batches of 20,000,
// each full batch finished on the data-parallel pool while the next one is
// read, batches written in row order, and "export-progress" after each full
// batch. At most two batches are held: the one on the pool and the one
// being read.
//
// A row's cells follow the rules in three passes: plain imported columns,
// then imported pseudonymised columns (with an encrypted copy), then
// anonymised columns (without). For NDJSON a rule whose name is not among
// the result's columns gives no cell; for CSV it gives empty fields of the
// right number. When two result columns share a name, the later one counts,
// except for NDJSON from SQLite and MySQL, where the first does. The names
// may be given again when a further result set describes its columns (SQL
// Server): the names met so far keep counting, a later position replacing
// an earlier one, and the rows that follow are mapped anew. On the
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
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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
enum class Engine { sqlite, postgresql, mysql, sqlserver };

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
  RowBatcher(const RowBatcher&) = delete;
  RowBatcher& operator=(const RowBatcher&) = delete;
  // Waits for a batch still on the pool.
  ~RowBatcher();

  // Maps the rules to result positions, before the first row and again
  // whenever the result's columns are described anew. Gives the number of
  // distinct names met so far.
  std::size_t set_columns(std::span<const std::string> names);
  bool has_columns() const { return mapped_; }

  // Adds one row; append_value(position, out) appends the text of the value
  // at a result position (nothing for NULL). A full batch goes to the pool.
  template <class AppendValue>
  Status add_row(AppendValue&& append_value) {
    Batch& b = batches_[filling_];
    for (long position : positions_) {
      if (position >= 0) {
        b.starts.push_back(b.values.size());
        append_value(static_cast<std::size_t>(position), b.values);
      } else {
        b.starts.push_back(b.values.size() | absent_bit);
      }
    }
    if (++b.rows == batch_rows) return batch_full();
    return ok();
  }

  // Writes the batch still on the pool, then the last, partial batch
  // (nothing when it is empty).
  Status finish();

  // Ends the row phase on the engine's own failure: the batch on the pool,
  // read before the failure, is written first (and its write failure, which
  // came first, wins), so the rows counter is what one batch at a time
  // would give.
  Error failed(Error failure);

 private:
  enum class Pass { plain, pseudonymised, anonymised };
  struct Cell {
    Pass pass;
    const protect::PreparedColumn* rule;
    std::string type_name;  // NDJSON plain cells: the rule's column type
  };
  // Marks the start of a value whose rule had no result column in its row.
  static constexpr std::size_t absent_bit = std::size_t{1} << (sizeof(std::size_t) * 8 - 1);
  // Every value text of a batch end to end, where each one starts (with
  // absent_bit for a missing column), and what the pool made of it: one
  // text per job of consecutive rows, which the pool also writes out (the
  // file is then this batch's alone).
  struct Batch {
    std::string values;
    std::vector<std::size_t> starts;
    std::size_t rows = 0;
    std::vector<std::string> texts;
    std::vector<std::optional<std::string>> errors;
    std::optional<std::string> write_error;
  };
  struct Pool;

  Status batch_full();
  // Waits for the batch on the pool, if any, and writes it.
  Status write_batch_on_pool();
  void start_transform(Batch& batch);
  void write_out(Batch& batch);
  void wait_for_pool();
  // The outcome of the batch back from the pool: its first failure, else
  // its rows counted and reported.
  Status write_transformed(Batch& batch, bool final);
  Status transform_rows(const Batch& batch, std::size_t first, std::size_t end,
                        std::string& out) const;
  // The value of a cell in a row, none when its column was missing.
  static std::optional<std::string_view> value(const Batch& batch, std::size_t cells,
                                               std::size_t row, std::size_t cell);
  void report_progress() const;

  StreamContext& context_;
  std::optional<std::uint64_t> total_;
  bool mapped_ = false;
  // Read by the pool; fixed by the first mapping.
  std::vector<Cell> cells_;
  // This task's alone: every name met so far, and each cell's position (-1
  // when its name is not among them).
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<long> positions_;
  // One batch fills in this task while the one before is on the pool.
  Batch batches_[2];
  int filling_ = 0;
  Batch* on_pool_ = nullptr;
  std::unique_ptr<Pool> pool_;
};

}  // namespace dv::db_export
