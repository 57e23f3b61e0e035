// The process-wide asynchronous runtime: one worker thread per logical
// processor for tasks, and a separate pool of up to 512 threads for
// blocking work. Created on first use and never torn down: the process may
// end with tasks still running.
//
// spawn() runs a task on a worker and forgets it; wait_for_tasks() blocks
// until every spawned task (including tasks spawned by tasks) has ended,
// which the headless host needs at end of input. Long-lived services that
// never end (a periodic sender) start with spawn_service() instead, so that
// they do not hold wait_for_tasks() up. spawn_blocking() runs a function on
// the blocking pool and hands back its result as a future.
//
// An exception escaping a task or a blocking function is caught and
// written to standard error (or kept in the future); it never ends a
// worker. All functions are thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace dv::runtime {

void spawn(std::function<void()> task);
void spawn_service(std::function<void()> task);
void wait_for_tasks();

// Number of task workers (logical processors available to the process).
std::size_t worker_count();
// True on a task worker thread of the runtime.
bool on_worker_thread();

inline constexpr std::size_t max_blocking_threads = 512;

// Queues fn on the blocking pool (starting a thread when none is idle and
// fewer than max_blocking_threads exist).
void submit_blocking(std::function<void()> fn);

template <class F>
auto spawn_blocking(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
  using R = std::invoke_result_t<std::decay_t<F>>;
  // std::function needs a copyable callable; the packaged task is shared.
  auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto result = job->get_future();
  submit_blocking([job] { (*job)(); });
  return result;
}

}  // namespace dv::runtime
