// PostgreSQL connections through libpq.
//
// connect_postgres takes the description's own connection string or builds
// one, checks it before any traffic, and connects within the deadline.
// TLS follows `ssl_mode` even for a user's own string: "require",
// "verify-ca" and "verify-full" all demand an encrypted connection whose
// certificate chains to the operating system's roots (SSL_CERT_FILE when
// set) and names the host; "prefer" tries TLS first; any other word, or
// none, connects without TLS. Failure texts never carry the password.
// The returned handle belongs to one operation; not thread-safe.
#pragma once

#include <libpq-fe.h>

#include <string>

#include "core/handle.h"
#include "core/result.h"
#include "db/connection.h"
#include "db/records.h"

namespace dv::db {

using PgConn = Handle<PGconn, &PQfinish>;
using PgResult = Handle<PGresult, &PQclear>;

// host, port, dbname, user, password, then sslmode and connect_timeout when
// given; every value single-quoted with "\" and "'" escaped.
std::string build_postgres_connection_string(const DatabaseConfig& config);

// The root bundle TLS connections trust: SSL_CERT_FILE, else the system's
// default bundle. Fails when it holds no certificate that parses.
Result<std::string> make_postgres_tls_connector();

Result<PgConn> connect_postgres(const DatabaseConfig& config, Deadline deadline);

}  // namespace dv::db
