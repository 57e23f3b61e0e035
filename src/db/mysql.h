// MySQL / MariaDB connections through MariaDB Connector/C.
//
// mysql_connect_options reads the description's fields, or its MySQL URL
// (mysql://user:password@host:port/database?socket=PATH; parts percent-
// encoded; any other parameter is refused), before any traffic.
// connect_mysql connects within the deadline. `ssl_mode` "require",
// "verify-ca" or "verify-full" demands an encrypted connection whose
// certificate chains to the operating system's roots (SSL_CERT_FILE when
// set) and names the host; otherwise no TLS is configured. Failure texts
// never carry the password. One handle per operation; not thread-safe.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/handle.h"
#include "core/result.h"
#include "db/connection.h"
#include "db/records.h"

namespace dv::db {

using MysqlConn = Handle<MYSQL, &mysql_close>;
using MysqlResult = Handle<MYSQL_RES, &mysql_free_result>;

struct MysqlOptions {
  std::string host;
  std::uint16_t port = 3306;
  std::string user;
  std::string password;
  std::string database;
  std::optional<std::string> socket;
  bool tls = false;
};

Result<MysqlOptions> mysql_connect_options(const DatabaseConfig& config);

Result<MysqlConn> connect_mysql(const MysqlOptions& options, const DatabaseConfig& config,
                                Deadline deadline);

// "MYSQL_TYPE_" and the protocol type code's name, e.g. "MYSQL_TYPE_LONG".
std::string mysql_type_code_name(enum_field_types type);

// A text-protocol cell as JSON: UTF-8 text as a string, a NULL as null,
// other bytes as Bytes("…") showing at most their first 8 bytes.
std::string mysql_bytes_text(std::string_view bytes);

}  // namespace dv::db
