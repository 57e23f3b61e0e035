// PostgreSQL path: connected through the connection description (its own
// connection string or one built from the fields; TLS as `ssl_mode` asks),
// in a read-only transaction with ISO dates and exact floats. The rows are
// read with COPY of the source query in text form: the server formats the
// values once and the client parses tab-separated lines, which leaves far
// more of the reading task to the export than one result per row does.
// Texts: "Connection string is required", "Invalid connection string: {e}",
// the TLS root texts, "Connection failed to {target}: {e}" (NDJSON) or
// "Connection failed to {target} at {time}: {e}" (CSV), "Failed to prepare
// count query: {e}", "Count query failed: {e}", "Failed to prepare query:
// {e}", "Query failed: {e}", "Stream error: {e}".
#include <libpq-fe.h>

#include <charconv>
#include <cstring>

#include "db/connection.h"
#include "db/failure_text.h"
#include "db/postgres.h"
#include "db_export/db_values.h"
#include "db_export/engine_paths.h"
#include "db_export/source_query.h"
#include "export/console.h"

namespace dv::db_export {
namespace {

std::string pg_error(PGconn* conn) { return db::clean_error(PQerrorMessage(conn)); }

// The server's own sentence, without the "ERROR:" and the context lines
// around it (which may quote the query).
std::string result_error(PGconn* conn, PGresult* res) {
  if (res == nullptr) return pg_error(conn);
  if (const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY)) {
    return db::clean_error(primary);
  }
  return db::clean_error(PQresultErrorMessage(res));
}

Status exec_ok(PGconn* conn, const char* sql) {
  db::PgResult res{PQexec(conn, sql)};
  if (!res || (PQresultStatus(res.get()) != PGRES_COMMAND_OK &&
               PQresultStatus(res.get()) != PGRES_TUPLES_OK)) {
    return fail(result_error(conn, res.get()));
  }
  return ok();
}

// Prepares `sql` as the unnamed statement.
Status prepare(PGconn* conn, const std::string& sql) {
  db::PgResult res{PQprepare(conn, "", sql.c_str(), 0, nullptr)};
  if (!res || PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
    return fail(result_error(conn, res.get()));
  }
  return ok();
}

// One COPY text line split into its fields, escapes undone. NULL fields
// are marked; the views stay valid until the next split.
class CopyLine {
 public:
  Status split(std::string_view line, std::size_t expected) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    fields_.clear();
    nulls_.clear();
    decoded_.clear();
    escaped_.clear();
    // A result without columns ("SELECT") sends empty lines.
    if (expected == 0 && line.empty()) return ok();
    std::size_t start = 0;
    while (true) {
      const void* tab = std::memchr(line.data() + start, '\t', line.size() - start);
      std::size_t end =
          tab ? static_cast<std::size_t>(static_cast<const char*>(tab) - line.data()) : line.size();
      std::string_view field = line.substr(start, end - start);
      if (field == "\\N") {
        nulls_.push_back(true);
        fields_.push_back({});
      } else if (field.find('\\') != std::string_view::npos) {
        nulls_.push_back(false);
        std::size_t from = decoded_.size();
        unescape(field, decoded_);
        // Resolved once decoding is done: decoded_ may still move.
        escaped_.push_back({fields_.size(), from, decoded_.size() - from});
        fields_.push_back({});
      } else {
        nulls_.push_back(false);
        fields_.push_back(field);
      }
      if (tab == nullptr) break;
      start = end + 1;
    }
    for (const auto& e : escaped_)
      fields_[e.field] = std::string_view(decoded_).substr(e.from, e.size);
    if (fields_.size() != expected) {
      return fail("the server sent a row of " + std::to_string(fields_.size()) + " values for " +
                  std::to_string(expected) + " columns");
    }
    return ok();
  }

  bool is_null(std::size_t k) const { return nulls_[k]; }
  std::string_view field(std::size_t k) const { return fields_[k]; }

 private:
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The backslash sequences of COPY's text form.
  static void unescape(std::string_view s, std::string& out) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (c != '\\' || i + 1 == s.size()) {
        out += c;
        continue;
      }
      char n = s[++i];
      switch (n) {
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'v':
          out += '\v';
          break;
        case 'x': {
          int v = 0, digits = 0;
          while (digits < 2 && i + 1 < s.size() && hex_value(s[i + 1]) >= 0) {
            v = v * 16 + hex_value(s[++i]);
            ++digits;
          }
          if (digits == 0) {
            out += 'x';
          } else {
            out += static_cast<char>(v);
          }
          break;
        }
        default:
          if (n >= '0' && n <= '7') {
            int v = n - '0', digits = 1;
            while (digits < 3 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
              v = v * 8 + (s[++i] - '0');
              ++digits;
            }
            out += static_cast<char>(v);
          } else {
            out += n;
          }
      }
    }
  }

  struct Escaped {
    std::size_t field, from, size;
  };
  std::vector<std::string_view> fields_;
  std::vector<bool> nulls_;
  std::string decoded_;
  std::vector<Escaped> escaped_;
};

using CopyBuffer = Handle<char, &PQfreemem>;

}  // namespace

Status postgres_rows(const DatabaseStreamingExportConfig& request, StreamContext& context) {
  const DatabaseConfig& config = request.database_config;
  const bool csv = context.format == OutputFormat::csv;

  // No time limit but the one the description asks for; 0 asks for none, as
  // it does of the PostgreSQL client.
  db::Deadline deadline =
      config.connection_timeout && *config.connection_timeout > 0
          ? db::Deadline::after(std::chrono::seconds(*config.connection_timeout))
          : db::Deadline::none();
  auto connected = db::connect_postgres(config, deadline);
  if (!connected) {
    if (csv) return connected.take_error();
    std::string cause = connection_failure_cause(config, connected.error());
    if (cause == connected.error()) return connected.take_error();
    return fail("Connection failed to " + db::target_text(config) + ": " + cause);
  }
  PGconn* conn = connected->get();

  if (PQsetClientEncoding(conn, "UTF8") != 0) {
    return fail_step("Failed to start a read-only transaction", pg_error(conn));
  }
  if (auto begun = exec_ok(conn,
                           "BEGIN READ ONLY; SELECT set_config('DateStyle', 'ISO', true), "
                           "set_config('extra_float_digits', '1', true)");
      !begun) {
    return fail_step("Failed to start a read-only transaction", begun.error());
  }

  auto query = build_source_query(config.db_type, request.table_name, request.query);
  if (!query) return query.take_error();
  exports::print_line("🔍 Executing PostgreSQL query: " + *query);

  if (auto p = prepare(conn, build_count_query(*query)); !p) {
    return fail_step("Failed to prepare count query", p.error());
  }
  std::uint64_t total = 0;
  {
    db::PgResult res{PQexecPrepared(conn, "", 0, nullptr, nullptr, nullptr, 0)};
    if (!res || PQresultStatus(res.get()) != PGRES_TUPLES_OK) {
      return fail_step("Count query failed", result_error(conn, res.get()));
    }
    if (PQntuples(res.get()) > 0 && PQnfields(res.get()) > 0 && !PQgetisnull(res.get(), 0, 0)) {
      std::string_view text(PQgetvalue(res.get(), 0, 0),
                            static_cast<std::size_t>(PQgetlength(res.get(), 0, 0)));
      long long n = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), n);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size() && n > 0) {
        total = static_cast<std::uint64_t>(n);
      }
    }
  }
  exports::print_line("📊 Total rows to export: " + std::to_string(total));
  emit_progress(context.app, {0, total, "Starting row stream...", 0.0});

  // Preparing the query on its own describes its columns, and proves it one
  // complete statement before it is placed inside COPY (...): a text that
  // closed the parenthesis itself could otherwise add COPY options.
  if (auto p = prepare(conn, *query); !p) return fail_step("Failed to prepare query", p.error());
  std::vector<std::string> names;
  std::vector<std::uint32_t> types;
  {
    db::PgResult described{PQdescribePrepared(conn, "")};
    if (!described || PQresultStatus(described.get()) != PGRES_COMMAND_OK) {
      return fail_step("Failed to prepare query", result_error(conn, described.get()));
    }
    for (int k = 0; k < PQnfields(described.get()); ++k) {
      names.emplace_back(PQfname(described.get(), k));
      types.push_back(PQftype(described.get(), k));
    }
  }
  // The line break ends a trailing "--" comment of the query.
  std::string copy = "COPY (" + *query + "\n) TO STDOUT";
  {
    db::PgResult started{PQexec(conn, copy.c_str())};
    if (!started || PQresultStatus(started.get()) != PGRES_COPY_OUT) {
      return fail_step("Query failed", result_error(conn, started.get()));
    }
  }

  RowBatcher batcher(context, total);
  CopyLine line;
  while (true) {
    char* raw = nullptr;
    int len = PQgetCopyData(conn, &raw, 0);
    CopyBuffer buffer{raw};
    if (len == -1) break;
    if (len < 0) return batcher.failed(fail_step("Stream error", pg_error(conn)));
    if (auto split = line.split(std::string_view(raw, static_cast<std::size_t>(len)), names.size());
        !split) {
      return batcher.failed(fail_step("Stream error", split.error()));
    }
    if (!batcher.has_columns()) {
      std::size_t mapped = batcher.set_columns(names);
      if (csv) {
        exports::print_line("📊 Column mapping built from first row: " + std::to_string(mapped) +
                            " columns");
      }
    }
    auto added = batcher.add_row([&](std::size_t position, std::string& out) {
      if (!line.is_null(position))
        append_postgres_value(types[position], line.field(position), out);
    });
    if (!added) return added;
  }
  // The end of COPY carries the statement's own outcome.
  while (true) {
    db::PgResult res{PQgetResult(conn)};
    if (!res) break;
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
      return batcher.failed(fail_step("Stream error", result_error(conn, res.get())));
    }
  }
  if (auto done = batcher.finish(); !done) return done;
  if (csv) {
    exports::print_line("📊 ✅ Processed " + std::to_string(context.rows_written) +
                        " rows from PostgreSQL");
  }
  return ok();
}

std::string connection_failure_cause(const DatabaseConfig& config, const std::string& text) {
  const std::string prefix = "Connection failed to " + db::target_text(config) + " at ";
  if (text.compare(0, prefix.size(), prefix) != 0) return text;
  // The time stamp holds no ": ", so the first one after it starts the cause.
  std::size_t colon = text.find(": ", prefix.size());
  if (colon == std::string::npos) return text;
  return text.substr(colon + 2);
}

}  // namespace dv::db_export
