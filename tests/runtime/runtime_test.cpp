/*
 * These tests exercise the runtime's thread pools. Tasks run on one worker per logical processor
 * allowed by the process affinity. wait_for_tasks waits for spawned tasks, including those they
 * spawn and those that throw. Services started with spawn_service are not awaited. spawn_blocking
 * uses a pool that grows past the worker count and returns results or exceptions through futures.
 * Latches make a test hang rather than pass when the needed concurrency is missing.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace dv::runtime {
namespace {

TEST(Runtime, TasksRunOnOneWorkerPerLogicalProcessor) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  EXPECT_EQ(worker_count(), static_cast<std::size_t>(CPU_COUNT(&set)));
  // The test body itself runs outside the pool.
  EXPECT_FALSE(on_worker_thread());

  // As many tasks as workers, each waiting for all the others: they can
  // only finish if every worker runs one at the same time.
  const auto n = static_cast<std::ptrdiff_t>(worker_count());
  std::latch all_running(n);
  std::atomic<int> on_workers{0};
  for (std::ptrdiff_t k = 0; k < n; ++k) {
    spawn([&] {
      if (on_worker_thread()) ++on_workers;
      all_running.arrive_and_wait();
    });
  }
  wait_for_tasks();
  EXPECT_EQ(on_workers.load(), n);
}

TEST(Runtime, WaitForTasksCoversTasksSpawnedByTasksAndSurvivesExceptions) {
  std::atomic<int> done{0};
  // Each of the 8 outer tasks throws after spawning an inner one. done reaching 8 shows that the
  // inner tasks ran and were awaited.
  for (int k = 0; k < 8; ++k) {
    spawn([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      spawn([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++done;
      });
      throw std::runtime_error("task fault");
    });
  }
  wait_for_tasks();
  EXPECT_EQ(done.load(), 8);
}

TEST(Runtime, ServicesAreNotAwaited) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> finished{false};
  spawn_service([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    finished = true;
  });
  wait_for_tasks();  // returns although the service is still waiting
  EXPECT_FALSE(finished.load());
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // Polls for up to 200 × 5 ms, one second, for the released service to finish.
  for (int k = 0; k < 200 && !finished; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(finished.load());
}

TEST(Runtime, BlockingPoolGrowsBeyondTheWorkersAndReturnsResults) {
  // 64 jobs that all wait for each other need 64 threads at once.
  constexpr int jobs = 64;
  std::latch all_running(jobs);
  std::vector<std::future<int>> results;
  for (int k = 0; k < jobs; ++k) {
    results.push_back(spawn_blocking([&all_running, k] {
      all_running.arrive_and_wait();
      return k * 2;
    }));
  }
  for (int k = 0; k < jobs; ++k) {
    ASSERT_EQ(results[k].wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(results[k].get(), k * 2);
  }
  // The exception thrown inside the blocking job is rethrown by get.
  auto failing = spawn_blocking([]() -> int { throw std::runtime_error("blocking fault"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

}  // namespace
}  // namespace dv::runtime
