#include "export/row_pipeline.h"

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "csv/block_reader.h"
#include "csv/record.h"
#include "csv/utf8_check.h"
#include "export/console.h"

namespace dv::exports {
namespace {

// A block of records read as one, and what its rows became.
struct Block {
  csv::RecordBlock input;
  std::uint64_t first_row = 0;  // record number of the block's first record
  // Reading stopped on a file error after the records above.
  std::optional<std::string> read_error;

  std::unique_ptr<RowFormatter> formatter;
  csv::Record record;
  std::vector<std::string_view> split;
  std::string unquoted;
  std::vector<std::string_view> fields;
  // Output bytes of the block's rows, back to back.
  std::string out;
  // Per record: whether it was readable (an unreadable one has its console
  // line in `unreadable`, in order).
  std::vector<char> readable;
  std::vector<std::string> unreadable;
  // The first protection failure: its record index and texts; the rows
  // after it are not formatted.
  std::optional<std::size_t> failed_at;
  RowFailure failure;

  std::size_t count() const { return input.records.size(); }
};

// Blocks go round: at most one per pipeline token is ever in use. The pool
// owns them all, also those in flight when an exception cancels the run.
class BlockPool {
 public:
  BlockPool(std::size_t n, const RowFormatterFactory& make) {
    for (std::size_t i = 0; i < n; ++i) {
      owned_.push_back(std::make_unique<Block>());
      owned_.back()->formatter = make();
      free_.push_back(owned_.back().get());
    }
  }
  Block* take() {
    std::lock_guard lock(mutex_);
    Block* b = free_.back();
    free_.pop_back();
    return b;
  }
  void give(Block* b) {
    std::lock_guard lock(mutex_);
    free_.push_back(b);
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Block>> owned_;
  std::vector<Block*> free_;
};

// Progress events go out on a thread of their own, in order and all before
// the rows are done with: each one is a protocol line (a system call) or a
// message to the window, which the in-order writing stage would otherwise
// wait for every 100 rows. The writing stage hands over each block's
// counts at once; it waits only when far more are queued than go out.
class ProgressRelay {
 public:
  explicit ProgressRelay(FileExportProgress& progress)
      : progress_(progress), thread_([this] { run(); }) {}
  ~ProgressRelay() { finish(); }
  ProgressRelay(const ProgressRelay&) = delete;
  ProgressRelay& operator=(const ProgressRelay&) = delete;

  // `written` counts, in order, each a multiple of 100.
  void post(const std::vector<std::uint64_t>& written) {
    if (written.empty()) return;
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < max_queued; });
    queue_.insert(queue_.end(), written.begin(), written.end());
    ready_.notify_one();
  }

  // Every posted event has gone out once this returns.
  void finish() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }

 private:
  static constexpr std::size_t max_queued = 4096;

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return done_ || !queue_.empty(); });
      while (!queue_.empty()) {
        std::vector<std::uint64_t> batch;
        batch.swap(queue_);
        room_.notify_all();
        lock.unlock();
        for (std::uint64_t written : batch) progress_.row_written(written);
        lock.lock();
      }
      if (done_) return;
    }
  }

  FileExportProgress& progress_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::vector<std::uint64_t> queue_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

// Large enough to give every worker a block while others are read and
// written, small enough to keep memory flat, and capped so that a machine
// with many cores holds no more than a few MiB of blocks.
std::size_t token_count() {
  constexpr int most_blocks = 18;
  return static_cast<std::size_t>(
      std::clamp(tbb::this_task_arena::max_concurrency() + 2, 4, most_blocks));
}

void format_block(Block& b, char delimiter) {
  b.out.clear();
  b.readable.assign(b.count(), 1);
  b.unreadable.clear();
  b.failed_at.reset();
  for (std::size_t i = 0; i < b.count(); ++i) {
    const std::uint64_t row = b.first_row + i;
    const std::string_view raw = b.input.record(i);
    if (b.formatter->format_unchanged(raw, b.out)) continue;
    if (csv::is_utf8(raw)) {
      // The fields stay where they are, in the block or (quoted ones) in
      // the block's own text; UTF-8 text as a whole is UTF-8 field by field.
      csv::split_record_views(raw, delimiter, b.split, b.unquoted);
      trim_fields(b.split, b.fields);
    } else {
      // Taken apart the long way, which names the field at fault.
      csv::split_record(raw, delimiter, b.record);
      if (auto ok = record_fields(b.record, b.input.records[i].line, b.fields); !ok) {
        b.readable[i] = 0;
        b.unreadable.push_back("⚠️ Error reading row " + std::to_string(row) + ": " +
                               ok.error());
        continue;
      }
    }
    const std::size_t start = b.out.size();
    if (auto failed = b.formatter->format(b.fields, row, b.out)) {
      b.out.resize(start);
      b.failed_at = i;
      b.failure = std::move(*failed);
      return;
    }
  }
}

}  // namespace

std::optional<ExportResult> run_export_rows(FileExportRun& run, FileExportProgress& progress,
                                            const RowFormatterFactory& make_formatter,
                                            const std::string& output_file_path) {
  const std::size_t tokens = token_count();
  BlockPool pool(tokens, make_formatter);
  std::uint64_t next_row = 1;
  bool input_done = false;
  // The run has ended: blocks still in flight are dropped. Set by the
  // writing stage, read by the reading one.
  std::atomic<bool> finished{false};
  std::optional<ExportResult> ending;

  auto read_block = [&](tbb::flow_control& fc) -> Block* {
    if (input_done || finished) {
      fc.stop();
      return nullptr;
    }
    Block* b = pool.take();
    b->first_row = next_row;
    b->read_error.reset();
    auto got = run.blocks->next(b->input);
    if (!got) {
      // Only the file itself fails a read here (field counts are free and
      // UTF-8 is checked per row); its position is then unknown, so the
      // rest of the input is not trusted.
      b->read_error = got.error();
      input_done = true;
    } else if (!*got) {
      input_done = true;
    }
    next_row += b->count() + (b->read_error ? 1 : 0);
    if (b->count() == 0 && !b->read_error) {
      pool.give(b);
      fc.stop();
      return nullptr;
    }
    return b;
  };

  const char delimiter = run.delimiter;
  auto format = [delimiter](Block* b) -> Block* {
    format_block(*b, delimiter);
    return b;
  };

  ProgressRelay relay(progress);
  std::vector<std::uint64_t> events;  // the writing stage's, reused
  auto write_block = [&](Block* b) {
    if (finished) {
      pool.give(b);
      return;
    }
    if (!run.write_error && !b->out.empty()) {
      if (auto written = run.output->write(b->out); !written) run.write_error = written.error();
    }
    const std::size_t end = b->failed_at ? *b->failed_at : b->count();
    events.clear();
    std::size_t next_unreadable = 0;
    for (std::size_t i = 0; i < end; ++i) {
      const std::uint64_t row = b->first_row + i;
      if (!b->readable[i]) {
        print_line(b->unreadable[next_unreadable++]);
        ++run.dropped;
        continue;
      }
      if (run.write_error) {
        // Rows already handed to a failed write are lost with it.
        print_line("⚠️ Error writing row " + std::to_string(row) + ": " + *run.write_error);
        ++run.dropped;
        continue;
      }
      ++run.written;
      if (run.written % progress_every_rows == 0) events.push_back(run.written);
    }
    relay.post(events);
    if (b->failed_at) {
      ending = export_failure(std::move(b->failure.message), std::move(b->failure.error),
                              run.written, output_file_path);
      finished = true;
    } else if (b->read_error) {
      print_line("⚠️ Error reading row " + std::to_string(b->first_row + b->count()) + ": " +
                 *b->read_error);
      ++run.dropped;
    }
    pool.give(b);
  };

  tbb::parallel_pipeline(
      tokens, tbb::make_filter<void, Block*>(tbb::filter_mode::serial_in_order, read_block) &
                  tbb::make_filter<Block*, Block*>(tbb::filter_mode::parallel, format) &
                  tbb::make_filter<Block*, void>(tbb::filter_mode::serial_in_order, write_block));
  relay.finish();
  return ending;
}

}  // namespace dv::exports
