// SQL Server connections of the CSV import, over the TdsClient interface.
//
// open_import_connection connects over TCP to `host`:`port` of the
// description (never a named pipe or a connection string), logs in with a
// SQL login, encrypted, validating the server certificate unless
// `trust_server_certificate` is true, switches Nagle's algorithm off on
// the socket (TCP no-delay, for the import's many small exchanges), and
// tells which step failed so each caller can word its own text. Windows
// integrated authentication cannot run on this platform and fails as a
// login failure saying so.
//
// run_statements sends one batch and reads its whole answer;
// execute_counted sends one statement and gives the rows it affected, as
// the server counted them in its answer. Both block the calling thread; a
// client belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/tds_client.h"
#include "model/database.h"

namespace dv::sqlimport {

enum class ConnectStep { tcp, no_delay, login };

struct ConnectFailure {
  ConnectStep step = ConnectStep::login;
  std::string text;  // the client's or the system's error
};

Result<std::unique_ptr<db::TdsClient>> open_import_connection(const DatabaseConfig& config,
                                                              ConnectFailure& failure);

// The pipeline's and the insert workers' failure texts: "TCP connection
// failed to ...", "Failed to set TCP_NODELAY: ..." or "SQL Server client
// connection failed to ...".
std::string pipeline_connect_failure_text(const DatabaseConfig& config,
                                          const ConnectFailure& failure);

Status run_statements(db::TdsClient& client, std::string_view batch);
Result<std::uint64_t> execute_counted(db::TdsClient& client, std::string_view statement);

}  // namespace dv::sqlimport
