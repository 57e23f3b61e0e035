/*
 * Opens TDS connections for the import from a DatabaseConfig and runs statement batches over them.
 * open_import_connection fills the ConnectFailure before returning any error, and
 * pipeline_connect_failure_text turns that record into the caller's message. execute_counted reads
 * rows_affected only after run_statements has drained the whole answer.
 */
#include "sqlimport/import_connection.h"

#include <variant>

#include "db/sqlserver.h"
#include "db/tls_roots.h"

namespace dv::sqlimport {

Result<std::unique_ptr<db::TdsClient>> open_import_connection(const DatabaseConfig& config,
                                                              ConnectFailure& failure) {
  auto target = db::build_sqlserver_config(config, db::SqlServerCaller::csv_import);
  if (!target) {
    // A config that cannot be built is recorded as a tcp-step failure, so its text gets the TCP
    // wording.
    failure = {ConnectStep::tcp, target.error()};
    return target.take_error();
  }
  const db::SqlServerConfig& c = target->config;
  if (c.windows_authentication) {
    failure = {ConnectStep::login,
               "Windows integrated authentication needs the Windows security support provider "
               "and cannot be used on this platform; use a SQL login instead"};
    return fail(failure.text);
  }
  db::TdsLogin login;
  login.server_name = c.host;
  // A host of "." is dialled as localhost, while the server name sent in the login keeps ".".
  login.host = c.host == "." ? "localhost" : c.host;
  // A missing port is passed on as 0.
  login.port = c.port.value_or(0);
  login.database = c.database;
  login.user = c.user;
  login.password = c.password;
  login.tcp_no_delay = true;
  // The system root bundle is loaded only when the certificate will be validated; failing to load
  // it counts as a login-step failure.
  if (!c.trust_server_certificate) {
    auto roots = db::system_root_bundle();
    if (!roots) {
      failure = {ConnectStep::login, roots.error()};
      return roots.take_error();
    }
    login.ca_file = std::move(*roots);
  }
  db::TdsOpenFailure why;
  auto client = db::open_tds_client(login, db::Deadline::none(), why);
  if (!client) {
    // The no_delay flag takes precedence over the failed step, so a socket-option failure is
    // reported as such even when the step is transport.
    const ConnectStep step = why.no_delay                         ? ConnectStep::no_delay
                             : why.step == db::TdsStep::transport ? ConnectStep::tcp
                                                                  : ConnectStep::login;
    failure = {step, why.text};
  }
  // On failure, client already holds the error, and it is returned as is once failure has been
  // filled.
  return client;
}

std::string pipeline_connect_failure_text(const DatabaseConfig& config,
                                          const ConnectFailure& failure) {
  if (failure.step == ConnectStep::tcp) return db::sqlserver_tcp_failure_text(config, failure.text);
  if (failure.step == ConnectStep::no_delay) return "Failed to set TCP_NODELAY: " + failure.text;
  return db::sqlserver_login_failure_text(config, "SQL Server client connection failed to",
                                          failure.text);
}

// Every result set and every row is read and discarded, so the client ends at the close of the
// answer before the next request. An error at any point returns at once.
Status run_statements(db::TdsClient& client, std::string_view batch) {
  if (auto sent = client.execute(batch); !sent) return sent;
  while (true) {
    auto more = client.next_result_set();
    if (!more) return more.take_error();
    if (!*more) return ok();
    while (true) {
      auto row = client.next_row();
      if (!row) return row.take_error();
      if (!*row) break;
    }
  }
}

Result<std::uint64_t> execute_counted(db::TdsClient& client, std::string_view statement) {
  if (auto run = run_statements(client, statement); !run) return run.take_error();
  auto count = client.rows_affected();
  if (!count) return fail("the server did not report the rows the statement affected");
  return *count;
}

}  // namespace dv::sqlimport
