// Access to the runtime's Asio executor, for code that needs timers or
// asynchronous operations on the task workers. Work posted here directly
// is not counted by wait_for_tasks(). Thread-safe.
#pragma once

#include <asio/thread_pool.hpp>

namespace dv::runtime {

asio::thread_pool::executor_type worker_executor();

}  // namespace dv::runtime
