#include "runtime/blocking_pool.h"

#include <cstdio>
#include <exception>
#include <thread>

namespace dv::runtime {

void BlockingPool::submit(std::function<void()> job) {
  std::unique_lock lock(m_);
  jobs_.push_back(std::move(job));
  // Every idle thread takes one queued job; a job beyond them needs a new
  // thread, or a job that waits for another queued one could wait forever.
  if (jobs_.size() > idle_ && threads_ < max_threads_) {
    ++threads_;
    lock.unlock();
    // Threads are detached: the pool lives for the whole process.
    std::thread([this] { run(); }).detach();
    return;
  }
  lock.unlock();
  cv_.notify_one();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(m_);
  return threads_;
}

void BlockingPool::run() {
  std::unique_lock lock(m_);
  for (;;) {
    if (jobs_.empty()) {
      ++idle_;
      bool got = cv_.wait_for(lock, keep_alive_, [this] { return !jobs_.empty(); });
      --idle_;
      if (!got) {
        --threads_;
        return;
      }
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "❌ blocking job failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "❌ blocking job failed with an unknown exception\n");
    }
    lock.lock();
  }
}

}  // namespace dv::runtime
