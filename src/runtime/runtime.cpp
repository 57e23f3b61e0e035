/*
 * Backs the runtime's free functions with one Runtime, created on first use. It holds an Asio
 * thread pool sized to the processors the process may use, a BlockingPool, and a count of counted
 * tasks still running. spawn posts to the pool; for counted tasks it raises the count before
 * posting and lowers it after the task, and wait_for_tasks sleeps until the count is zero.
 * on_worker_thread reads a thread-local flag that the constructor sets on each worker.
 */
#include "runtime/runtime.h"

#include <sched.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "runtime/blocking_pool.h"
#include "runtime/executor.h"

namespace dv::runtime {
namespace {

constexpr std::chrono::seconds blocking_keep_alive_seconds{10};

thread_local bool this_thread_is_worker = false;

std::size_t logical_processors() {
  // The affinity mask is what the process may really use (containers,
  // taskset); hardware_concurrency() counts the whole machine.
  cpu_set_t set;
  CPU_ZERO(&set);
  // A failing call or an empty mask falls back to hardware_concurrency, which itself may be 0, so
  // the result is always at least 1.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

void run_guarded(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "❌ task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "❌ task failed with an unknown exception\n");
  }
}

class Runtime {
 public:
  Runtime()
      : workers_(logical_processors()),
        pool_(workers_),
        blocking_(max_blocking_threads, blocking_keep_alive_seconds) {
    // Mark each worker once; posting one marker per worker does not pin
    // them, so the markers rendezvous until all are running.
    auto gate = std::make_shared<Gate>();
    for (std::size_t k = 0; k < workers_; ++k) {
      asio::post(pool_, [gate, n = workers_] {
        this_thread_is_worker = true;
        std::unique_lock lock(gate->m);
        // Each marker blocks until all n have arrived, so no thread can take two markers and every
        // worker runs one. The constructor returns only after all n have set the flag.
        if (++gate->arrived == n) gate->cv.notify_all();
        gate->cv.wait(lock, [&] { return gate->arrived == n; });
      });
    }
    std::unique_lock lock(gate->m);
    gate->cv.wait(lock, [&] { return gate->arrived == workers_; });
  }

  static Runtime& get() {
    // Never destroyed: joining the workers at exit could hang the process
    // on a task that is still running.
    static Runtime* const instance = std::make_unique<Runtime>().release();
    return *instance;
  }

  void spawn(std::function<void()> task, bool counted) {
    if (counted) {
      std::lock_guard lock(m_);
      // The count is raised before the post, so wait_idle cannot see zero between posting and
      // running. A task that spawns another raises the count before it finishes, so the count
      // stays above zero until the whole tree has ended.
      ++running_;
    }
    asio::post(pool_, [this, task = std::move(task), counted] {
      run_guarded(task);
      if (counted) finish_one();
    });
  }

  void wait_idle() {
    std::unique_lock lock(m_);
    idle_cv_.wait(lock, [this] { return running_ == 0; });
  }

  std::size_t workers() const { return workers_; }
  asio::thread_pool& pool() { return pool_; }
  BlockingPool& blocking() { return blocking_; }

 private:
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    std::size_t arrived = 0;
  };

  void finish_one() {
    std::lock_guard lock(m_);
    // Only the drop to zero notifies, and notify_all wakes every thread waiting in wait_for_tasks.
    if (--running_ == 0) idle_cv_.notify_all();
  }

  const std::size_t workers_;
  asio::thread_pool pool_;
  BlockingPool blocking_;
  std::mutex m_;
  std::condition_variable idle_cv_;
  std::size_t running_ = 0;
};

}  // namespace

void spawn(std::function<void()> task) { Runtime::get().spawn(std::move(task), true); }
void spawn_service(std::function<void()> task) { Runtime::get().spawn(std::move(task), false); }
void wait_for_tasks() { Runtime::get().wait_idle(); }
std::size_t worker_count() { return Runtime::get().workers(); }
bool on_worker_thread() { return this_thread_is_worker; }
void submit_blocking(std::function<void()> fn) { Runtime::get().blocking().submit(std::move(fn)); }
asio::thread_pool::executor_type worker_executor() { return Runtime::get().pool().get_executor(); }

}  // namespace dv::runtime
