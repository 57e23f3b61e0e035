/*
 * Turns rows read by an engine path into output text on a shared thread pool while the reader
 * fills the other of two batches. batch_full first waits for and settles the batch already on the
 * pool, then hands the full one to start_transform. That splits it into 250-row jobs, each
 * producing its own text, and writes the texts in order from the pool. write_transformed, back on
 * the reading task, empties the batch, turns the first job error or write error into the result,
 * counts rows and reports progress. finish and failed settle the pool before returning.
 */
#include "db_export/row_batch.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <unordered_map>

#include "csv/writer.h"
#include "export/export_progress.h"
#include "protect/row_transform.h"

namespace dv::db_export {
namespace {

// Rows per pool job: small enough to spread a batch over every core, large
// enough that a job's set-up (a CSV writer, a cell list) is paid rarely.
constexpr std::size_t chunk_rows = 250;

// The data-parallel pool: one thread per logical processor, made on first
// use and shared by every export of the process.
tbb::task_arena& transform_pool() {
  static tbb::task_arena arena(tbb::task_arena::automatic);
  return arena;
}

// Appends to a caller's string: one pool job's part of a batch.
class AppendSink final : public csv::ByteSink {
 public:
  // Each job gets its own string, so jobs never share an output buffer; the string must outlive
  // the sink.
  explicit AppendSink(std::string& out) : out_(out) {}
  Status write(std::string_view bytes) override {
    out_.append(bytes);
    return ok();
  }
  Status flush() override { return ok(); }

 private:
  std::string& out_;
};

// For example "Processing row 500 of 2000" for CSV with a total, and "Processing row 500"
// otherwise.
std::string progress_status(std::uint64_t rows, std::optional<std::uint64_t> total,
                            OutputFormat format) {
  std::string status = "Processing row " + std::to_string(rows);
  if (total && format == OutputFormat::csv) status += " of " + std::to_string(*total);
  return status;
}

}  // namespace

void emit_progress(const AppHandle& app, const ExportProgress& progress) {
  exports::emit_export_progress(app.events(), progress);
}

struct RowBatcher::Pool {
  tbb::task_group group;
};

RowBatcher::RowBatcher(StreamContext& context, std::optional<std::uint64_t> total)
    : context_(context), total_(total), pool_(std::make_unique<Pool>()) {}

// A batch still on the pool is referenced by a running job, so it must finish before the batches
// are destroyed.
RowBatcher::~RowBatcher() {
  if (on_pool_ != nullptr) wait_for_pool();
}

// Duplicate names map to their first position for NDJSON from SQLite or MySQL, otherwise to the
// last: for names {"id","id"}, "id" maps to 0 or to 1. Names accumulate across calls, and the
// count returned is of distinct names.
std::size_t RowBatcher::set_columns(std::span<const std::string> names) {
  const bool first_wins = context_.format == OutputFormat::ndjson &&
                          (context_.engine == Engine::sqlite || context_.engine == Engine::mysql);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (first_wins) {
      index_.emplace(names[i], i);
    } else {
      index_.insert_or_assign(names[i], i);
    }
  }
  if (!mapped_) {
    // Cells are built once, in the order plain imported, pseudonymised, then anonymised; only
    // plain cells carry a type name.
    auto add = [&](Pass pass, const protect::PreparedColumn& rule) {
      std::string type_name = pass == Pass::plain
                                  ? std::string(column_type_display_name(rule.column().column_type))
                                  : std::string();
      cells_.push_back({pass, &rule, std::move(type_name)});
    };
    for (const auto& rule : context_.lists.imported) {
      if (exports::is_plain(rule.column())) add(Pass::plain, rule);
    }
    for (const auto& rule : context_.lists.pseudonymised) {
      if (rule.column().should_import) add(Pass::pseudonymised, rule);
    }
    for (const auto& rule : context_.lists.anonymised) {
      if (rule.column().should_import) add(Pass::anonymised, rule);
    }
    mapped_ = true;
    for (Batch& b : batches_) b.starts.reserve(batch_rows * cells_.size());
  }
  positions_.clear();
  for (const Cell& cell : cells_) {
    auto it = index_.find(cell.rule->column().name);
    // A rule whose column the source lacks gets -1.
    positions_.push_back(it == index_.end() ? -1 : static_cast<long>(it->second));
  }
  return index_.size();
}

// starts holds one offset per row and cell, row by row: with 3 cells, row 2 cell 1 is entry 7. Its
// end is the next entry's offset with absent_bit masked off, or the end of values for the last
// entry.
std::optional<std::string_view> RowBatcher::value(const Batch& batch, std::size_t cells,
                                                  std::size_t row, std::size_t cell) {
  std::size_t i = row * cells + cell;
  std::size_t start = batch.starts[i];
  if (start & absent_bit) return std::nullopt;
  std::size_t end =
      i + 1 < batch.starts.size() ? batch.starts[i + 1] & ~absent_bit : batch.values.size();
  return std::string_view(batch.values).substr(start, end - start);
}

Status RowBatcher::transform_rows(const Batch& batch, std::size_t first, std::size_t end,
                                  std::string& out) const {
  // Only SQLite NDJSON failures get the extra prefix.
  const bool wrap_errors =
      context_.format == OutputFormat::ndjson && context_.engine == Engine::sqlite;
  auto transform = [&](const Cell& cell, std::string_view v) {
    auto prepared = protect::transform_db_value(*cell.rule, v, context_.keys, std::nullopt,
                                                cell.pass == Pass::pseudonymised);
    if (!prepared && wrap_errors) {
      return Result<protect::PreparedValue>(
          fail("Failed to read row: Invalid column name: " + prepared.error()));
    }
    return prepared;
  };
  const std::size_t ncells = cells_.size();

  if (context_.format == OutputFormat::csv) {
    AppendSink sink(out);
    csv::Writer writer(sink, {});
    for (std::size_t r = first; r < end; ++r) {
      for (std::size_t c = 0; c < ncells; ++c) {
        const Cell& cell = cells_[c];
        // A missing column is an empty value in CSV.
        std::string_view v = value(batch, ncells, r, c).value_or(std::string_view());
        if (cell.pass == Pass::plain) {
          writer.write_field(v);
          continue;
        }
        auto prepared = transform(cell, v);
        if (!prepared) return prepared.take_error();
        // Each field returned for the cell becomes its own CSV column.
        auto fields = protect::transform_row_columns({&*prepared, 1}, context_.cipher);
        if (!fields) return fields.take_error();
        for (const std::string& f : *fields) writer.write_field(f);
      }
      if (auto ended = writer.end_record(); !ended) return ended;
    }
    return writer.flush();
  }

  std::vector<protect::NamedPreparedValue> row;
  row.reserve(ncells);
  for (std::size_t r = first; r < end; ++r) {
    row.clear();
    for (std::size_t c = 0; c < ncells; ++c) {
      const Cell& cell = cells_[c];
      auto present = value(batch, ncells, r, c);
      // In NDJSON a missing column is left out of the object rather than written empty.
      if (!present) continue;  // no column, no key
      std::string_view v = *present;
      const std::string& name = protect::output_name(cell.rule->column());
      if (cell.pass == Pass::plain) {
        row.push_back({protect::PreparedValue::make_text(std::string(v)), name, cell.type_name});
        continue;
      }
      auto prepared = transform(cell, v);
      if (!prepared) return prepared.take_error();
      // Reduced cells are plain strings in the row object.
      row.push_back({std::move(*prepared), name, "String"});
    }
    auto line = protect::db_ndjson_row_object(row, context_.cipher);
    if (!line) return line.take_error();
    out += *line;
    out += '\n';
  }
  return ok();
}

void RowBatcher::start_transform(Batch& batch) {
  const std::size_t n = batch.rows;
  // Ceiling division: 600 rows give 3 jobs, covering rows 0–249, 250–499 and 500–599.
  const std::size_t chunks = (n + chunk_rows - 1) / chunk_rows;
  // Texts are only grown, so their capacity is reused from batch to batch.
  if (batch.texts.size() < chunks) batch.texts.resize(chunks);
  batch.errors.assign(chunks, std::nullopt);
  batch.write_error.reset();
  // From here until write_transformed the batch belongs to the pool job; the reading task must not
  // touch it.
  on_pool_ = &batch;
  transform_pool().execute([&] {
    pool_->group.run([this, &batch, n, chunks] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1),
                        [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t k = range.begin(); k != range.end(); ++k) {
                            std::string& text = batch.texts[k];
                            text.clear();
                            auto done = transform_rows(batch, k * chunk_rows,
                                                       std::min(n, (k + 1) * chunk_rows), text);
                            // Each job stores its error in its own slot, so jobs share no state.
                            if (!done) batch.errors[k] = std::move(done).error();
                          }
                        });
      // Written here, off the reading task, while it reads the next batch.
      write_out(batch);
    });
  });
}

void RowBatcher::write_out(Batch& batch) {
  const std::size_t chunks = batch.errors.size();
  // Writing nothing of a failed batch keeps the output from gaining a batch with missing rows.
  for (const auto& e : batch.errors) {
    if (e) return;  // a failed batch is not written at all
  }
  for (std::size_t k = 0; k < chunks; ++k) {
    // Texts go out in job order, which is row order.
    if (auto written = context_.output.write(batch.texts[k]); !written) {
      batch.write_error = std::move(written).error();
      return;
    }
  }
}

void RowBatcher::wait_for_pool() {
  transform_pool().execute([&] { pool_->group.wait(); });
}

Status RowBatcher::write_transformed(Batch& batch, bool final) {
  // The batch is emptied even on failure, so it is ready to be filled again.
  on_pool_ = nullptr;
  const std::size_t n = batch.rows;
  batch.values.clear();
  batch.starts.clear();
  batch.rows = 0;
  // Jobs hold consecutive rows, so the first failing job holds the first
  // failing row of the batch.
  for (auto& e : batch.errors) {
    if (e) return fail(std::move(*e));
  }
  if (batch.write_error) {
    if (context_.format == OutputFormat::csv) {
      return fail_step("Failed to write record", *batch.write_error);
    }
    return fail_step(final ? "Failed to write final batch" : "Failed to write batch",
                     *batch.write_error);
  }
  // Rows count as written only once their batch has reached the output.
  context_.rows_written += n;
  if (!final) report_progress();
  return ok();
}

Status RowBatcher::write_batch_on_pool() {
  if (on_pool_ == nullptr) return ok();
  Batch& previous = *on_pool_;
  wait_for_pool();
  return write_transformed(previous, false);
}

Status RowBatcher::batch_full() {
  // The batch before this one is written first, so rows keep their order.
  if (auto written = write_batch_on_pool(); !written) return written;
  // filling_ toggles between 0 and 1; the reader carries on in the other batch, which the settle
  // above has just emptied.
  start_transform(batches_[filling_]);
  filling_ ^= 1;
  return ok();
}

Status RowBatcher::finish() {
  if (auto written = write_batch_on_pool(); !written) return written;
  Batch& last = batches_[filling_];
  // A final batch with no rows needs no transform.
  if (last.rows == 0) return ok();
  start_transform(last);
  wait_for_pool();
  return write_transformed(last, true);
}

Error RowBatcher::failed(Error failure) {
  // The batch on the pool is still settled, so rows before the failure reach the output; its write
  // error replaces the given failure.
  if (auto written = write_batch_on_pool(); !written) return written.take_error();
  return failure;
}

void RowBatcher::report_progress() const {
  const std::uint64_t rows = context_.rows_written;
  ExportProgress p;
  p.current_row = rows;
  p.status = progress_status(rows, total_, context_.format);
  if (total_) {
    p.total_rows = *total_;
    // 500 of 2000 rows gives 25.0; a total of 0 gives 0 instead of dividing by zero.
    p.percentage =
        *total_ > 0 ? static_cast<double>(rows) / static_cast<double>(*total_) * 100.0 : 0.0;
  } else {
    // SQLite counts no rows: the total shown is the rows so far.
    p.total_rows = rows;
    p.percentage = 0.0;
  }
  emit_progress(context_.app, p);
}

}  // namespace dv::db_export
