// One live database connection behind one interface, whatever the engine.
//
// open_connection picks the engine by the exact `db_type` word and runs its
// connect recipe; a caller that asks for the time limit gets one deadline
// over the whole connect (`connection_timeout` seconds, 30 when absent; 0 is
// already expired). Every failure is the one user-facing text of the
// recipe. A Connection is owned by one operation and closed when dropped;
// it is not thread-safe. Engines: PostgreSQL (postgres.cpp), MySQL
// (mysql.cpp), SQLite (sqlite.cpp), SQL Server (sqlserver.cpp, whose
// connection test bounds the version query too); a further engine adds its
// file and one line in open_connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/records.h"
#include "model/json/value.h"

namespace dv::db {

using Clock = std::chrono::steady_clock;

// A point in time after which a connect gives up; none means no limit.
struct Deadline {
  std::optional<Clock::time_point> at;

  static Deadline none() { return {}; }
  static Deadline after(std::chrono::milliseconds d) { return {Clock::now() + d}; }
  bool expired() const { return at && Clock::now() >= *at; }
  // Milliseconds left for poll(): -1 without a limit, never below 0.
  int poll_timeout_ms() const;
};

// The error text of a step that its deadline ended, for the caller to turn
// into its own time-out text.
inline constexpr std::string_view connection_deadline_text = "the time limit expired";

// Waits until fd is ready for `events` (poll flags) or the deadline passes:
// the ready flags, 0 on expiry, -1 on a poll failure. EINTR is retried.
int wait_for_socket(int fd, short events, const Deadline& deadline);

// `connection_timeout` seconds, 30 when absent.
std::chrono::seconds connect_time_limit(const DatabaseConfig& config);

// The rows of one preview statement, at most the asked number of rows.
struct PreviewRows {
  std::vector<PreviewColumn> columns;
  std::vector<json::Value> rows;
  // false: the engine gives no column types; they come from the data alone.
  bool typed = true;
};

class Connection {
 public:
  virtual ~Connection() = default;

  // Runs the engine's trivial query; gives the success message.
  virtual Result<std::string> test_query() = 0;
  // Tables and views of the description's schema (or database), by name.
  virtual Result<std::vector<TableInfo>> list_tables(const DatabaseConfig& config) = 0;
  // Runs one statement without changing data and returns at most max_rows
  // rows, however the statement is written.
  virtual Result<PreviewRows> preview(const std::string& statement, std::uint32_t max_rows) = 0;
};

enum class Caller { connection_test, table_listing, data_preview };

Result<std::unique_ptr<Connection>> open_connection(const DatabaseConfig& config, Caller caller);

// Engine recipes behind open_connection.
Result<std::unique_ptr<Connection>> open_postgres_connection(const DatabaseConfig& config,
                                                             Deadline deadline);
Result<std::unique_ptr<Connection>> open_mysql_connection(const DatabaseConfig& config,
                                                          Deadline deadline);
Result<std::unique_ptr<Connection>> open_sqlite_connection(const DatabaseConfig& config);

}  // namespace dv::db
