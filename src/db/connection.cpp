/*
 * Shared connect plumbing. It turns an optional deadline into poll() timeouts, waits on a socket
 * while retrying interrupts and early wake-ups, and dispatches a description to its engine's
 * connect recipe by the db_type word.
 */
#include "db/connection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "db/failure_text.h"
#include "db/sqlserver.h"

namespace dv::db {

int Deadline::poll_timeout_ms() const {
  if (!at) return -1;
  // Rounding up means 0.3 ms left becomes 1 rather than a busy 0. A passed deadline clamps to 0,
  // and the one-day cap keeps the value within int.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
}

int wait_for_socket(int fd, short events, const Deadline& deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, deadline.poll_timeout_ms());
    // A positive count with no flags reported is treated as ready for every asked event.
    if (n > 0) return p.revents == 0 ? events : p.revents;
    if (n == 0) {
      // poll() may wake a little early; only a passed deadline is expiry.
      if (deadline.expired()) return 0;
      continue;
    }
    // Any other poll error gives -1 with errno left for the caller; the MySQL recipe turns it into
    // its message with strerror.
    if (errno != EINTR) return -1;
  }
}

std::chrono::seconds connect_time_limit(const DatabaseConfig& config) {
  return std::chrono::seconds(config.connection_timeout.value_or(30));
}

Result<std::unique_ptr<Connection>> open_connection(const DatabaseConfig& config, Caller caller) {
  // The deadline is made only when a recipe asks for it, so it counts from that moment.
  auto limited = [&] { return Deadline::after(connect_time_limit(config)); };
  if (config.db_type == "postgresql") return open_postgres_connection(config, limited());
  if (config.db_type == "mysql") {
    // Only the connection test bounds taking a MySQL connection.
    return open_mysql_connection(config,
                                 caller == Caller::connection_test ? limited() : Deadline::none());
  }
  if (config.db_type == "sqlite") return open_sqlite_connection(config);
  // SQL Server receives the caller and chooses its own time limits.
  if (config.db_type == "sqlserver") return open_sqlserver(config, caller);
  return fail(std::string(unsupported_type_text));
}

}  // namespace dv::db
