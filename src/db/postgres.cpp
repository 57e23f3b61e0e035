#include "db/postgres.h"

#include <poll.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "db/failure_text.h"
#include "db/preview_typing.h"
#include "db/tls_roots.h"
#include "model/json/record.h"

namespace dv::db {
namespace {

using ConninfoOptions = Handle<PQconninfoOption, &PQconninfoFree>;

void append_quoted_value(std::string& out, std::string_view v) {
  out += '\'';
  for (char c : v) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  out += '\'';
}

// libpq's parse errors quote pieces of the text they choke on, which may be
// part of a password: keep only the quoted pieces that are option names.
std::string redact_conninfo_error(std::string_view message) {
  std::set<std::string, std::less<>> keywords;
  if (ConninfoOptions defaults{PQconndefaults()}) {
    for (auto* o = defaults.get(); o->keyword != nullptr; ++o) keywords.insert(o->keyword);
  }
  std::string out;
  std::size_t i = 0;
  while (i < message.size()) {
    std::size_t open = message.find('"', i);
    if (open == std::string_view::npos) break;
    std::size_t close = message.find('"', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view inside = message.substr(open + 1, close - open - 1);
    out.append(message.substr(i, open + 1 - i));
    out.append(inside == "=" || keywords.count(inside) ? inside : std::string_view("..."));
    out += '"';
    i = close + 1;
  }
  out.append(message.substr(std::min(i, message.size())));
  return clean_error(out);
}

bool is_tls_word(std::string_view mode) {
  return mode == "require" || mode == "verify-ca" || mode == "verify-full";
}

bool is_libpq_sslmode(std::string_view mode) {
  return mode == "disable" || mode == "allow" || mode == "prefer" || is_tls_word(mode);
}

std::string pg_error(const PGconn* conn) { return clean_error(PQerrorMessage(conn)); }

// Runs one statement over the extended protocol (one statement only).
Result<PgResult> exec(PGconn* conn, const char* sql, std::vector<const char*> params = {}) {
  PgResult res{PQexecParams(conn, sql, static_cast<int>(params.size()), nullptr, params.data(),
                            nullptr, nullptr, 0)};
  if (!res) return fail(pg_error(conn));
  auto status = PQresultStatus(res.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    return fail(clean_error(PQresultErrorMessage(res.get())));
  }
  return res;
}

// ---- values ------------------------------------------------------------

// Type oids of the built-in types the preview converts.
constexpr Oid bool_oid = 16, int8_oid = 20, int2_oid = 21, int4_oid = 23, text_oid = 25,
              name_oid = 19, json_oid = 114, float4_oid = 700, float8_oid = 701,
              unknown_oid = 705, bpchar_oid = 1042, varchar_oid = 1043, date_oid = 1082,
              timestamp_oid = 1114, timestamptz_oid = 1184, numeric_oid = 1700,
              uuid_oid = 2950, jsonb_oid = 3802;
// Oids below this are the server's own types.
constexpr Oid first_normal_oid = 16384;

std::string signed_year(long long year) {
  char buf[32];
  if (year >= 0 && year <= 9999) {
    std::snprintf(buf, sizeof buf, "%04lld", year);
  } else {
    std::snprintf(buf, sizeof buf, "%c%04lld", year < 0 ? '-' : '+', year < 0 ? -year : year);
  }
  return buf;
}

// Reformats the server's ISO date/time text ("2024-01-31 13:45:12.5+00",
// "0044-03-15 BC"): years outside 0..9999 signed, a fraction only when not
// zero (3 digits for whole milliseconds, else 6), the offset as +HH:MM.
// Infinities and anything unexpected give null.
json::Value iso_date_time(std::string_view text, bool with_time, bool with_offset) {
  bool bc = false;
  if (text.size() > 3 && text.substr(text.size() - 3) == " BC") {
    bc = true;
    text.remove_suffix(3);
  }
  std::size_t dash = text.find('-');
  if (dash == 0 || dash == std::string_view::npos) return nullptr;
  long long year = 0;
  if (std::from_chars(text.data(), text.data() + dash, year).ptr != text.data() + dash) {
    return nullptr;
  }
  if (bc) year = 1 - year;
  std::string_view rest = text.substr(dash);  // "-MM-DD..."
  if (rest.size() < 6) return nullptr;
  std::string out = signed_year(year);
  out.append(rest.substr(0, 6));
  if (!with_time) return rest.size() == 6 ? json::Value(std::move(out)) : json::Value(nullptr);
  rest.remove_prefix(6);
  if (rest.size() < 9 || rest[0] != ' ') return nullptr;
  out.append(rest.substr(0, 9));  // " HH:MM:SS"
  rest.remove_prefix(9);
  if (!rest.empty() && rest[0] == '.') {
    rest.remove_prefix(1);
    std::string digits;
    while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') {
      digits += rest[0];
      rest.remove_prefix(1);
    }
    digits.resize(6, '0');
    long micros = std::strtol(digits.c_str(), nullptr, 10);
    if (micros != 0) {
      out += '.';
      out.append(micros % 1000 == 0 ? digits.substr(0, 3) : digits);
    }
  }
  if (with_offset) {
    if (rest.size() < 3 || (rest[0] != '+' && rest[0] != '-')) return nullptr;
    out.append(rest.substr(0, 3));
    out += ':';
    out.append(rest.size() >= 6 && rest[3] == ':' ? rest.substr(4, 2) : std::string_view("00"));
  } else if (!rest.empty()) {
    return nullptr;
  }
  return json::Value(std::move(out));
}

json::Value float_value(std::string_view text) {
  if (text == "NaN") return json::Value("NaN");
  if (text == "Infinity") return json::Value("inf");
  if (text == "-Infinity") return json::Value("-inf");
  std::string s(text);
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end == s.c_str()) return nullptr;
  return d;
}

json::Value integer_value(std::string_view text) {
  long long v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return nullptr;
  return v;
}

struct PgType {
  std::string name;       // catalogue name, e.g. "int4", "_int4", "citext"
  std::string type_name;  // what the column classification reads
};

json::Value pg_value(Oid oid, const PgType& type, std::string_view text) {
  switch (oid) {
    case text_oid:
    case varchar_oid:
    case bpchar_oid:
    case name_oid:
    case unknown_oid:
    case uuid_oid:
    // numeric keeps its exact text: a JSON number would lose the scale.
    case numeric_oid:
      return json::Value(text);
    case int2_oid:
    case int4_oid:
    case int8_oid:
      return integer_value(text);
    case float4_oid:
    case float8_oid:
      return float_value(text);
    case bool_oid:
      return text == "t";
    case date_oid:
      return iso_date_time(text, false, false);
    case timestamp_oid:
      return iso_date_time(text, true, false);
    case timestamptz_oid:
      return iso_date_time(text, true, true);
    case json_oid:
    case jsonb_oid: {
      auto parsed = json::from_text<json::Value>(text);
      return parsed ? std::move(*parsed) : json::Value(text);
    }
    default:
      break;
  }
  if (type.name == "citext" || type.name == "ltree" || type.name == "lquery" ||
      type.name == "ltxtquery") {
    return json::Value(text);
  }
  return nullptr;
}

const char* kind_word(char typtype) {
  switch (typtype) {
    case 'b': return "base";
    case 'c': return "composite";
    case 'd': return "domain";
    case 'e': return "enum";
    case 'p': return "pseudo";
    case 'r': return "range";
    case 'm': return "multirange";
    default: return "other";
  }
}

// ---- the connection ----------------------------------------------------

class PostgresConnection final : public Connection {
 public:
  PostgresConnection(PgConn conn, const DatabaseConfig& config)
      : conn_(std::move(conn)), config_(config) {}

  Result<std::string> test_query() override {
    auto res = exec(conn_.get(), "SELECT version()");
    if (!res) return fail(query_failed_to_text(config_, res.error()));
    if (PQntuples(res->get()) == 0 || PQnfields(res->get()) == 0) {
      return std::string("Connected successfully to PostgreSQL");
    }
    return "Connected successfully to PostgreSQL: " + std::string(PQgetvalue(res->get(), 0, 0));
  }

  Result<std::vector<TableInfo>> list_tables(const DatabaseConfig& config) override {
    std::string schema = config.schema.value_or("public");
    auto res = exec(conn_.get(),
                    "SELECT table_name, table_schema, table_type FROM information_schema.tables "
                    "WHERE table_schema = $1 ORDER BY table_name",
                    {schema.c_str()});
    if (!res) return fail_step("Failed to query tables", res.error());
    std::vector<TableInfo> tables;
    for (int r = 0; r < PQntuples(res->get()); ++r) {
      tables.push_back({PQgetvalue(res->get(), r, 0), std::string(PQgetvalue(res->get(), r, 1)),
                        PQgetvalue(res->get(), r, 2), std::nullopt});
    }
    return tables;
  }

  Result<PreviewRows> preview(const std::string& statement, std::uint32_t max_rows) override {
    auto rows = read_preview(statement, max_rows);
    // The transaction only reads; end it either way.
    PgResult end{PQexec(conn_.get(), "ROLLBACK")};
    if (!rows) return fail_step("Query failed", rows.error());
    return rows;
  }

 private:
  // A read-only transaction keeps a user's query from changing data, the
  // extended protocol keeps it to one statement, and the cursor hands out
  // at most max_rows rows even when the query comments out the LIMIT.
  Result<PreviewRows> read_preview(const std::string& statement, std::uint32_t max_rows) {
    PGconn* c = conn_.get();
    if (auto r = exec(c, "BEGIN READ ONLY"); !r) return r.take_error();
    if (auto r = exec(c,
                      "SELECT set_config('DateStyle', 'ISO', true), "
                      "set_config('TimeZone', 'UTC', true)");
        !r) {
      return r.take_error();
    }
    std::string declare = "DECLARE dv_preview NO SCROLL CURSOR FOR " + statement;
    if (auto r = exec(c, declare.c_str()); !r) return r.take_error();
    PreviewRows out;
    if (max_rows == 0) return out;
    std::string fetch = "FETCH FORWARD " + std::to_string(max_rows) + " FROM dv_preview";
    auto res = exec(c, fetch.c_str());
    if (!res) return res.take_error();
    PGresult* pr = res->get();
    int nrows = PQntuples(pr);
    // Without a row no column is described.
    if (nrows == 0) return out;
    int ncols = PQnfields(pr);
    std::vector<Oid> oids;
    for (int k = 0; k < ncols; ++k) oids.push_back(PQftype(pr, k));
    auto types = type_names(oids);
    if (!types) return types.take_error();
    std::vector<ColumnMeta> meta;
    for (int k = 0; k < ncols; ++k) meta.push_back({PQfname(pr, k), (*types)[oids[k]].type_name});
    out.columns = preview_columns(meta);
    for (int r = 0; r < nrows && out.rows.size() < max_rows; ++r) {
      json::Object row;
      for (int k = 0; k < ncols; ++k) {
        json::Value v;
        if (!PQgetisnull(pr, r, k)) {
          v = pg_value(oids[k], (*types)[oids[k]],
                       std::string_view(PQgetvalue(pr, r, k),
                                        static_cast<std::size_t>(PQgetlength(pr, r, k))));
        }
        row.insert_or_assign(meta[k].name, std::move(v));
      }
      out.rows.emplace_back(std::move(row));
    }
    return out;
  }

  // The catalogue names of the result's types; types of the database's own
  // (domains, enums, extension types) are described by name, oid, kind and
  // schema.
  Result<std::map<Oid, PgType>> type_names(const std::vector<Oid>& oids) {
    std::string list = "{";
    for (std::size_t i = 0; i < oids.size(); ++i) {
      if (i) list += ',';
      list += std::to_string(oids[i]);
    }
    list += '}';
    auto res = exec(conn_.get(),
                    "SELECT t.oid::text, t.typname::text, t.typtype::text, n.nspname::text "
                    "FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n "
                    "ON n.oid = t.typnamespace WHERE t.oid = ANY($1::oid[])",
                    {list.c_str()});
    if (!res) return res.take_error();
    std::map<Oid, PgType> out;
    for (int r = 0; r < PQntuples(res->get()); ++r) {
      Oid oid = static_cast<Oid>(std::strtoul(PQgetvalue(res->get(), r, 0), nullptr, 10));
      std::string name = PQgetvalue(res->get(), r, 1);
      std::string type_name = name;
      if (oid >= first_normal_oid) {
        const char* kind = PQgetvalue(res->get(), r, 2);
        type_name = name + " (oid " + std::to_string(oid) + ", kind " +
                    kind_word(kind[0]) + ", schema " + PQgetvalue(res->get(), r, 3) + ")";
      }
      out[oid] = {name, type_name};
    }
    return out;
  }

  PgConn conn_;
  DatabaseConfig config_;
};

}  // namespace

std::string build_postgres_connection_string(const DatabaseConfig& c) {
  std::string out;
  auto part = [&](const char* key, std::string_view value) {
    if (!out.empty()) out += ' ';
    out += key;
    out += '=';
    append_quoted_value(out, value);
  };
  part("host", c.host);
  part("port", std::to_string(c.port));
  part("dbname", c.database);
  part("user", c.username);
  part("password", c.password.reveal());
  if (c.ssl_mode) part("sslmode", *c.ssl_mode);
  if (c.connection_timeout) part("connect_timeout", std::to_string(*c.connection_timeout));
  return out;
}

Result<std::string> make_postgres_tls_connector() { return system_root_bundle(); }

Result<PgConn> connect_postgres(const DatabaseConfig& config, Deadline deadline) {
  std::string text;
  if (config.use_connection_string) {
    if (!config.connection_string) return fail(std::string(connection_string_required_text));
    text = config.connection_string->reveal();
  } else {
    text = build_postgres_connection_string(config);
  }

  char* raw_error = nullptr;
  ConninfoOptions options{PQconninfoParse(text.c_str(), &raw_error)};
  if (!options) {
    std::string why = raw_error ? redact_conninfo_error(raw_error) : "out of memory";
    PQfreemem(raw_error);
    return fail("Invalid connection string: " + why);
  }
  std::vector<std::pair<std::string, std::string>> settings;
  std::optional<std::string> text_mode;
  for (auto* o = options.get(); o->keyword != nullptr; ++o) {
    if (o->val == nullptr) continue;
    std::string key = o->keyword;
    if (key == "sslmode") {
      text_mode = o->val;
      if (!is_libpq_sslmode(o->val)) {
        return fail("Invalid connection string: invalid sslmode value: \"" + std::string(o->val) +
                    "\"");
      }
      continue;
    }
    if (key == "sslrootcert" || key == "ssl_min_protocol_version" || key == "gssencmode") continue;
    settings.emplace_back(std::move(key), o->val);
  }

  // The field decides; a user's own string that carries its own mode and no
  // field keeps that mode rather than silently failing without TLS.
  std::string mode = config.ssl_mode ? *config.ssl_mode : text_mode.value_or("");
  if (is_tls_word(mode)) {
    auto roots = make_postgres_tls_connector();
    if (!roots) return roots.take_error();
    // "require" checks as strictly as "verify-full".
    settings.emplace_back("sslmode", "verify-full");
    settings.emplace_back("sslrootcert", *roots);
    settings.emplace_back("ssl_min_protocol_version", "TLSv1.2");
  } else if (mode == "prefer") {
    settings.emplace_back("sslmode", "prefer");
  } else {
    settings.emplace_back("sslmode", "disable");
  }
  settings.emplace_back("gssencmode", "disable");

  if (deadline.expired()) return fail(connection_timeout_text(config));

  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [k, v] : settings) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PgConn conn{PQconnectStartParams(keys.data(), values.data(), 0)};
  if (!conn) return fail(connection_failed_text(config, "out of memory"));
  if (PQstatus(conn.get()) == CONNECTION_BAD) {
    return fail(connection_failed_text(config, pg_error(conn.get())));
  }
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) {
      return fail(connection_failed_text(config, pg_error(conn.get())));
    }
    short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    int ready = wait_for_socket(PQsocket(conn.get()), events, deadline);
    if (ready == 0) return fail(connection_timeout_text(config));
    if (ready < 0) return fail(connection_failed_text(config, std::strerror(errno)));
    state = PQconnectPoll(conn.get());
  }
  return conn;
}

Result<std::unique_ptr<Connection>> open_postgres_connection(const DatabaseConfig& config,
                                                             Deadline deadline) {
  auto conn = connect_postgres(config, deadline);
  if (!conn) return conn.take_error();
  return std::unique_ptr<Connection>(
      std::make_unique<PostgresConnection>(std::move(*conn), config));
}

}  // namespace dv::db
