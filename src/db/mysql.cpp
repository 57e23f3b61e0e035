#include "db/mysql.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "db/failure_text.h"
#include "db/preview_typing.h"
#include "db/text_utf8.h"
#include "db/tls_roots.h"

namespace dv::db {
namespace {

using MysqlStmt = Handle<MYSQL_STMT, &mysql_stmt_close>;

// Binary collation: a BLOB-coded column with any other character set is TEXT.
constexpr unsigned binary_charset = 63;

// Value 0 to 15 of one hexadecimal digit in either case, -1 for any other character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes, for example "a%40b" to "a@b"; '+' stays '+'. An error names only `what`,
// never the text being decoded.
Result<std::string> percent_decode(std::string_view s, std::string_view what) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must be present, so a '%' in the last two positions fails.
    int hi = i + 2 < s.size() ? hex_digit(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? hex_digit(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) return fail("invalid percent-encoding in the " + std::string(what));
    // For "%2F", hi 2 and lo 15 give 2 * 16 + 15 = 47, the byte '/'.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// mysql://[user[:password]@]host[:port][/database][?socket=PATH]
// Messages name the faulty part, never its text, so no password leaks.
Result<MysqlOptions> parse_mysql_url(std::string_view url) {
  constexpr std::string_view scheme = "mysql://";
  // The scheme check is exact and case-sensitive.
  if (url.substr(0, scheme.size()) != scheme) return fail("the URL must start with mysql://");
  std::string_view rest = url.substr(scheme.size());
  std::string_view query;
  // The query is split off first, then the path, then the user part, so each later search sees
  // only what remains.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string_view path;
  // The first '/' ends the authority part, so a '/' in a password must be percent-encoded.
  if (auto slash = rest.find('/'); slash != std::string_view::npos) {
    path = rest.substr(slash + 1);
    rest = rest.substr(0, slash);
  }
  MysqlOptions o;
  // The last "@" ends the user part: a password may hold an unencoded "@".
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = rest.substr(0, at);
    rest = rest.substr(at + 1);
    std::string_view user = userinfo;
    // The first ':' separates the user from the password, so the password may hold further colons.
    if (auto colon = userinfo.find(':'); colon != std::string_view::npos) {
      user = userinfo.substr(0, colon);
      auto pw = percent_decode(userinfo.substr(colon + 1), "password");
      if (!pw) return pw.take_error();
      o.password = std::move(*pw);
    }
    auto u = percent_decode(user, "user name");
    if (!u) return u.take_error();
    o.user = std::move(*u);
  }
  std::string_view host = rest;
  std::string_view port;
  // A bracketed host, such as "[::1]:3307", gives host "::1" and port "3307"; anything after ']'
  // other than ":port" fails.
  if (!host.empty() && host[0] == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return fail("unclosed [ in the host");
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!port.empty()) {
      if (port[0] != ':') return fail("unexpected text after the host");
      port.remove_prefix(1);
    }
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return fail("the URL has no host");
  auto h = percent_decode(host, "host");
  if (!h) return h.take_error();
  o.host = std::move(*h);
  if (!port.empty()) {
    unsigned value = 0;
    auto r = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole port text must be digits with a value up to 65535, so "3306x" and "70000" both
    // fail.
    if (r.ec != std::errc() || r.ptr != port.data() + port.size() || value > 65535) {
      return fail("invalid port number");
    }
    o.port = static_cast<std::uint16_t>(value);
  }
  // An empty path gives an empty database, which connect_mysql passes as no default database.
  auto db = percent_decode(path, "database name");
  if (!db) return db.take_error();
  o.database = std::move(*db);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // query has already moved past this pair, so skipping empty pairs as in "a&&b" cannot loop
    // forever.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    // A key with no '=' has an empty value; "socket" is the only key accepted.
    if (key == "socket") {
      auto s = percent_decode(value, "socket path");
      if (!s) return s.take_error();
      o.socket = std::move(*s);
    } else {
      // Refused rather than ignored: an unread option (say, a TLS mode)
      // must not pass as if it applied.
      return fail("unsupported URL parameter '" + lossy_utf8(key) + "'");
    }
  }
  return o;
}

std::string my_error(MYSQL* m) { return clean_error(mysql_error(m)); }

// A null stored result is fine when the statement produces no columns, and the empty handle is
// then returned; with columns, a null means the store failed.
Result<MysqlResult> run_query(MYSQL* m, std::string_view sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) return fail(my_error(m));
  MysqlResult res{mysql_store_result(m)};
  if (!res && mysql_field_count(m) != 0) return fail(my_error(m));
  return res;
}

// NULL becomes JSON null, valid UTF-8 becomes its text, and anything else becomes the Bytes text.
json::Value mysql_cell(const char* data, unsigned long length) {
  if (data == nullptr) return nullptr;
  std::string_view bytes(data, length);
  if (is_valid_utf8(bytes)) return json::Value(bytes);
  return json::Value(mysql_bytes_text(bytes));
}

class MysqlConnection final : public Connection {
 public:
  MysqlConnection(MysqlConn conn, const DatabaseConfig& config)
      : conn_(std::move(conn)), config_(config) {}

  Result<std::string> test_query() override {
    auto res = run_query(conn_.get(), "SELECT VERSION()");
    if (!res) return fail(query_failed_to_text(config_, res.error()));
    // With no result set or no row the check still succeeds, using the plain message without a
    // version.
    MYSQL_ROW row = *res ? mysql_fetch_row(res->get()) : nullptr;
    if (row == nullptr || row[0] == nullptr) return std::string("Connected successfully to MySQL");
    unsigned long* len = mysql_fetch_lengths(res->get());
    return "Connected successfully to MySQL: " + lossy_utf8(std::string_view(row[0], len[0]));
  }

  Result<std::vector<TableInfo>> list_tables(const DatabaseConfig& config) override {
    auto tables = read_tables(config.database);
    if (!tables) return fail_step("Failed to query tables", tables.error());
    return tables;
  }

  Result<PreviewRows> preview(const std::string& statement, std::uint32_t max_rows) override {
    auto rows = read_preview(statement, max_rows);
    // Nothing was written; end the read-only transaction either way.
    mysql_query(conn_.get(), "ROLLBACK");
    if (!rows) return fail_step("Query failed", rows.error());
    return rows;
  }

 private:
  Result<std::vector<TableInfo>> read_tables(const std::string& database) {
    // The database name goes in as a bound parameter, not as SQL text.
    constexpr std::string_view sql =
        "SELECT table_name, table_schema, table_type FROM information_schema.tables "
        "WHERE table_schema = ? ORDER BY table_name";
    MysqlStmt stmt{mysql_stmt_init(conn_.get())};
    if (!stmt) return fail(my_error(conn_.get()));
    auto stmt_error = [&] { return fail(clean_error(mysql_stmt_error(stmt.get()))); };
    if (mysql_stmt_prepare(stmt.get(), sql.data(), sql.size()) != 0) return stmt_error();
    MYSQL_BIND param{};
    unsigned long param_length = database.size();
    param.buffer_type = MYSQL_TYPE_STRING;
    // The parameter buffer is only read for input, so the const_cast does not lead to writes.
    param.buffer = const_cast<char*>(database.data());
    param.buffer_length = database.size();
    param.length = &param_length;
    if (mysql_stmt_bind_param(stmt.get(), &param) != 0) return stmt_error();
    if (mysql_stmt_execute(stmt.get()) != 0) return stmt_error();

    // Each column gets 1024 bytes; a longer value is fetched again in full below.
    constexpr std::size_t buffer_bytes = 1024;
    std::array<std::array<char, buffer_bytes>, 3> buffers{};
    std::array<unsigned long, 3> lengths{};
    std::array<my_bool, 3> nulls{};
    std::array<MYSQL_BIND, 3> binds{};
    for (std::size_t k = 0; k < 3; ++k) {
      binds[k].buffer_type = MYSQL_TYPE_STRING;
      binds[k].buffer = buffers[k].data();
      binds[k].buffer_length = buffer_bytes;
      binds[k].length = &lengths[k];
      binds[k].is_null = &nulls[k];
    }
    if (mysql_stmt_bind_result(stmt.get(), binds.data()) != 0) return stmt_error();
    std::vector<TableInfo> out;
    while (true) {
      int rc = mysql_stmt_fetch(stmt.get());
      // MYSQL_NO_DATA ends the rows and 1 is an error; a truncated fetch falls through to the
      // length check.
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) return stmt_error();
      std::array<std::string, 3> text;
      for (unsigned k = 0; k < 3; ++k) {
        // A NULL column stays an empty string.
        if (nulls[k]) continue;
        // lengths[k] holds the full length even after truncation, so a 1500-byte name fails this
        // test and is fetched again from offset 0.
        if (lengths[k] <= buffer_bytes) {
          text[k].assign(buffers[k].data(), lengths[k]);
          continue;
        }
        // Longer than the buffer: fetch the whole value.
        text[k].resize(lengths[k]);
        MYSQL_BIND full{};
        full.buffer_type = MYSQL_TYPE_STRING;
        full.buffer = text[k].data();
        full.buffer_length = lengths[k];
        if (mysql_stmt_fetch_column(stmt.get(), &full, k, 0) != 0) return stmt_error();
      }
      out.push_back({lossy_utf8(text[0]), lossy_utf8(text[1]), lossy_utf8(text[2]), std::nullopt});
    }
    return out;
  }

  // A read-only transaction keeps a user's query from changing data;
  // sql_select_limit caps the rows the server sends and the loop caps the
  // rows kept, even when the query comments out the LIMIT.
  Result<PreviewRows> read_preview(const std::string& statement, std::uint32_t max_rows) {
    MYSQL* m = conn_.get();
    // The transaction must start before the statement runs, so the statement runs read-only.
    if (mysql_query(m, "START TRANSACTION READ ONLY") != 0) return fail(my_error(m));
    // max_rows 100 gives "SET SESSION sql_select_limit = 100"; with 0, the loop below keeps no
    // rows.
    std::string cap = "SET SESSION sql_select_limit = " + std::to_string(max_rows);
    if (mysql_query(m, cap.c_str()) != 0) return fail(my_error(m));
    if (mysql_real_query(m, statement.data(), statement.size()) != 0) return fail(my_error(m));
    // Rows are read from the server one at a time as the loop asks for them, not stored first.
    MysqlResult res{mysql_use_result(m)};
    PreviewRows out;
    // A null result with no fields means the statement returned no result set, which gives an
    // empty preview.
    if (!res) {
      if (mysql_field_count(m) != 0) return fail(my_error(m));
      return out;
    }
    unsigned nfields = mysql_num_fields(res.get());
    MYSQL_FIELD* fields = mysql_fetch_fields(res.get());
    std::vector<ColumnMeta> meta;
    for (unsigned k = 0; k < nfields; ++k) {
      const MYSQL_FIELD& f = fields[k];
      std::string type_name = mysql_type_code_name(f.type);
      bool blob = f.type == MYSQL_TYPE_TINY_BLOB || f.type == MYSQL_TYPE_MEDIUM_BLOB ||
                  f.type == MYSQL_TYPE_LONG_BLOB || f.type == MYSQL_TYPE_BLOB;
      // TEXT columns arrive with a BLOB code; they hold text, not bytes.
      if (blob && f.charsetnr != binary_charset) type_name = "MYSQL_TYPE_STRING";
      meta.push_back({lossy_utf8(std::string_view(f.name, f.name_length)), type_name});
    }
    while (out.rows.size() < max_rows) {
      MYSQL_ROW row = mysql_fetch_row(res.get());
      if (row == nullptr) {
        // A null row means either the end or an error; mysql_errno tells which.
        if (mysql_errno(m) != 0) return fail(my_error(m));
        break;
      }
      unsigned long* lengths = mysql_fetch_lengths(res.get());
      json::Object obj;
      for (unsigned k = 0; k < nfields; ++k) {
        // Rows are keyed by column name, so "SELECT a, a" keeps one key holding the last column's
        // value.
        obj.insert_or_assign(meta[k].name, mysql_cell(row[k], lengths[k]));
      }
      out.rows.emplace_back(std::move(obj));
    }
    // Columns are reported only when at least one row came back.
    if (!out.rows.empty()) out.columns = preview_columns(meta);
    return out;
  }

  MysqlConn conn_;
  DatabaseConfig config_;
};

}  // namespace

// Names for the client library's field type codes, used as the column type names of a preview; any
// code not listed becomes "MYSQL_TYPE_UNKNOWN".
std::string mysql_type_code_name(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_DECIMAL: return "MYSQL_TYPE_DECIMAL";
    case MYSQL_TYPE_TINY: return "MYSQL_TYPE_TINY";
    case MYSQL_TYPE_SHORT: return "MYSQL_TYPE_SHORT";
    case MYSQL_TYPE_LONG: return "MYSQL_TYPE_LONG";
    case MYSQL_TYPE_FLOAT: return "MYSQL_TYPE_FLOAT";
    case MYSQL_TYPE_DOUBLE: return "MYSQL_TYPE_DOUBLE";
    case MYSQL_TYPE_NULL: return "MYSQL_TYPE_NULL";
    case MYSQL_TYPE_TIMESTAMP: return "MYSQL_TYPE_TIMESTAMP";
    case MYSQL_TYPE_LONGLONG: return "MYSQL_TYPE_LONGLONG";
    case MYSQL_TYPE_INT24: return "MYSQL_TYPE_INT24";
    case MYSQL_TYPE_DATE: return "MYSQL_TYPE_DATE";
    case MYSQL_TYPE_TIME: return "MYSQL_TYPE_TIME";
    case MYSQL_TYPE_DATETIME: return "MYSQL_TYPE_DATETIME";
    case MYSQL_TYPE_YEAR: return "MYSQL_TYPE_YEAR";
    case MYSQL_TYPE_NEWDATE: return "MYSQL_TYPE_NEWDATE";
    case MYSQL_TYPE_VARCHAR: return "MYSQL_TYPE_VARCHAR";
    case MYSQL_TYPE_BIT: return "MYSQL_TYPE_BIT";
    case MYSQL_TYPE_TIMESTAMP2: return "MYSQL_TYPE_TIMESTAMP2";
    case MYSQL_TYPE_DATETIME2: return "MYSQL_TYPE_DATETIME2";
    case MYSQL_TYPE_TIME2: return "MYSQL_TYPE_TIME2";
    case MYSQL_TYPE_JSON: return "MYSQL_TYPE_JSON";
    case MYSQL_TYPE_NEWDECIMAL: return "MYSQL_TYPE_NEWDECIMAL";
    case MYSQL_TYPE_ENUM: return "MYSQL_TYPE_ENUM";
    case MYSQL_TYPE_SET: return "MYSQL_TYPE_SET";
    case MYSQL_TYPE_TINY_BLOB: return "MYSQL_TYPE_TINY_BLOB";
    case MYSQL_TYPE_MEDIUM_BLOB: return "MYSQL_TYPE_MEDIUM_BLOB";
    case MYSQL_TYPE_LONG_BLOB: return "MYSQL_TYPE_LONG_BLOB";
    case MYSQL_TYPE_BLOB: return "MYSQL_TYPE_BLOB";
    case MYSQL_TYPE_VAR_STRING: return "MYSQL_TYPE_VAR_STRING";
    case MYSQL_TYPE_STRING: return "MYSQL_TYPE_STRING";
    case MYSQL_TYPE_GEOMETRY: return "MYSQL_TYPE_GEOMETRY";
    default: return "MYSQL_TYPE_UNKNOWN";
  }
}

std::string mysql_bytes_text(std::string_view bytes) {
  constexpr std::size_t shown_bytes = 8;
  // The cut at 8 bytes comes before the lossy conversion, so it can split a multi-byte character.
  std::string shown = lossy_utf8(bytes.substr(0, std::min(bytes.size(), shown_bytes)));
  std::string out = "Bytes(\"";
  for (char c : shown) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u{%x}", u);
      out += buf;
    } else {
      out += c;
    }
  }
  // For a 10-byte value, 8 bytes are shown and then "..".
  if (bytes.size() > shown_bytes) out += "..";
  out += "\")";
  return out;
}

Result<MysqlOptions> mysql_connect_options(const DatabaseConfig& config) {
  MysqlOptions o;
  // With a connection string only the URL's parts are used to connect, but the failure texts still
  // name the description's fields.
  if (config.use_connection_string) {
    if (!config.connection_string) return fail(std::string(connection_string_required_text));
    auto parsed = parse_mysql_url(config.connection_string->reveal());
    if (!parsed) return fail_step("Invalid connection string", parsed.error());
    o = std::move(*parsed);
  } else {
    o.host = config.host;
    o.port = config.port;
    o.user = config.username;
    o.password = config.password.reveal();
    o.database = config.database;
  }
  const std::string mode = config.ssl_mode.value_or("");
  // "require", "verify-ca" and "verify-full" all turn on TLS with server certificate checks; any
  // other or absent mode turns it off.
  o.tls = mode == "require" || mode == "verify-ca" || mode == "verify-full";
  return o;
}

Result<MysqlConn> connect_mysql(const MysqlOptions& o, const DatabaseConfig& config,
                                Deadline deadline) {
  std::string roots;
  // The root bundle is loaded before the deadline check, and a failure to load it ends the
  // connect.
  if (o.tls) {
    auto bundle = system_root_bundle();
    if (!bundle) return bundle.take_error();
    roots = std::move(*bundle);
  }
  // A limit of 0 seconds is already expired here, so the connect fails with the timeout text
  // before any socket work.
  if (deadline.expired()) return fail(connection_timeout_text(config));

  MysqlConn m{mysql_init(nullptr)};
  if (!m) return fail(connection_failed_text(config, "out of memory"));
  // Non-blocking mode makes the start/continue loop below possible, which is what lets the
  // deadline apply.
  mysql_options(m.get(), MYSQL_OPT_NONBLOCK, nullptr);
  mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // A server may ask the client to send local files; never allow it.
  unsigned int local_infile = 0;
  mysql_options(m.get(), MYSQL_OPT_LOCAL_INFILE, &local_infile);
  if (o.tls) {
    my_bool on = 1;
    mysql_options(m.get(), MYSQL_OPT_SSL_ENFORCE, &on);
    mysql_options(m.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    mysql_options(m.get(), MYSQL_OPT_SSL_CA, roots.c_str());
    mysql_options(m.get(), MARIADB_OPT_TLS_VERSION, "TLSv1.2,TLSv1.3");
  }

  MYSQL* ret = nullptr;
  int status = mysql_real_connect_start(
      &ret, m.get(), o.host.c_str(), o.user.c_str(), o.password.c_str(),
      o.database.empty() ? nullptr : o.database.c_str(), o.port,
      o.socket ? o.socket->c_str() : nullptr, 0);
  // A non-zero status lists what the library waits for; the loop turns it into poll flags and
  // reports what happened back to the library.
  while (status != 0) {
    short events = 0;
    if (status & MYSQL_WAIT_READ) events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE) events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT) events |= POLLPRI;
    Deadline wait = deadline;
    bool library_limit = false;
    // When the library's own timer ends before the deadline, the wait stops at that timer and the
    // library is told MYSQL_WAIT_TIMEOUT instead of the connect failing.
    if (status & MYSQL_WAIT_TIMEOUT) {
      auto own = Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m.get()));
      if (!wait.at || own < *wait.at) {
        wait.at = own;
        library_limit = true;
      }
    }
    int ready = wait_for_socket(mysql_get_socket(m.get()), events, wait);
    if (ready < 0) return fail(connection_failed_text(config, std::strerror(errno)));
    int happened = 0;
    if (ready == 0) {
      // Only the expiry of the caller's deadline gives the timeout text.
      if (!library_limit) return fail(connection_timeout_text(config));
      happened = MYSQL_WAIT_TIMEOUT;
    } else {
      // A hang-up or error is reported as readable, so the library reads and sees the failure
      // itself.
      if (ready & (POLLIN | POLLHUP | POLLERR)) happened |= MYSQL_WAIT_READ;
      if (ready & POLLOUT) happened |= MYSQL_WAIT_WRITE;
      if (ready & POLLPRI) happened |= MYSQL_WAIT_EXCEPT;
    }
    status = mysql_real_connect_cont(&ret, m.get(), happened);
  }
  // When the loop ends with ret still null, the connect failed and the library's message explains
  // why.
  if (ret == nullptr) return fail(connection_failed_text(config, my_error(m.get())));
  return m;
}

Result<std::unique_ptr<Connection>> open_mysql_connection(const DatabaseConfig& config,
                                                          Deadline deadline) {
  auto options = mysql_connect_options(config);
  if (!options) return options.take_error();
  auto conn = connect_mysql(*options, config, deadline);
  if (!conn) return conn.take_error();
  // The description is copied into the connection, which uses it later for its failure texts.
  return std::unique_ptr<Connection>(std::make_unique<MysqlConnection>(std::move(*conn), config));
}

}  // namespace dv::db
