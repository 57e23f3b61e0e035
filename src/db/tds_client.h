// A SQL Server client connection of our own: TDS 7.4 over TCP with TLS over
// the whole connection, a SQL login, plain SQL batches and their result
// rows as neutral values.
//
// open_tds_client connects within the deadline, sends PRELOGIN asking for
// encryption and refuses a server that answers anything but ON or REQ
// (one that would encrypt the login alone, or not at all); the TLS
// handshake travels in PRELOGIN packets, then TLS carries everything. The
// server certificate is validated against `ca_file` (chain and host name)
// unless none is given. After LOGIN7 the ANSI settings go out (so that
// truncation and overflow are errors, as in other clients) with an
// unlimited text size. Error texts are the server's messages (ERROR
// tokens joined by "; ") or the client's own, never the password.
//
// Deadline: every wait of the connection (connect, login, later batches)
// is bounded by it; its expiry fails the call with connection_deadline_text
// and leaves deadline_passed() true. Without a deadline it waits as long
// as the server takes. A connection whose stream failed (lost, expired,
// malformed) fails every later call with the same text; a server error
// leaves it usable, its reply read to the end.
//
// Bulk load: start_bulk_load reads the table's columns from a zero-row
// select, keeps those the server marks as updatable (no identity, computed
// or timestamp column), sends INSERT BULK and opens the BulkLoad stream;
// rows are converted to the column types and buffered into packets as they
// come, and finish ends the stream and reads the server's answer. While a
// load is open the client takes no other call. A load dropped before its
// end is abandoned and loads nothing: buffered rows are dropped, or the
// packets already sent are discarded by the server (end of message with
// the ignore bit, then ATTENTION).
//
// TCP no-delay is an option of the login; a failure to set it fails the
// open in its own step.
//
// A TdsClient belongs to one operation and one thread at a time; dropping
// it closes the connection. A TdsBulkLoad must not outlive its client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "db/connection.h"
#include "model/secret.h"

namespace dv::db {

struct TdsLogin {
  std::string server_name;  // the name the login sends: the host as typed
  std::string host;         // where to connect
  std::uint16_t port = 0;
  std::string database;
  std::string user;
  Secret password;
  std::optional<std::string> ca_file;  // none: any certificate is accepted
  bool tcp_no_delay = false;           // switch Nagle's algorithm off
};

// Which step an open failed in, for the caller's failure text.
enum class TdsStep { transport, login, deadline };

struct TdsOpenFailure {
  TdsStep step = TdsStep::login;
  std::string text;
  bool no_delay = false;  // the transport step failed at switching no-delay on
};

// One result column. `type_word` names the TDS data type the server sent
// for it as MS-TDS does, less the "TYPE" ending: "Int4" for a NOT NULL int,
// "Intn" for a nullable one, "NVarchar", "NChar", "BigBinary", "Xml",
// "SSVariant", ...; MONEYNTYPE is "Money".
struct TdsColumn {
  std::string name;
  std::string_view type_word;
  bool nullable = false;  // the column metadata's nullable flag
};

// A date and/or time of day, as stored (datetimeoffset: the local time
// and its offset).
struct TdsDateTime {
  int year = 1900, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  std::int64_t nanosecond = 0;
  std::optional<int> offset_minutes;
};

struct TdsMoney {
  std::int64_t ten_thousandths = 0;
};
struct TdsDecimal {
  std::string text;  // the exact digits as SQL Server prints them
};
struct TdsGuid {
  std::string text;  // upper-case, hyphenated
};
struct TdsBytes {
  std::string bytes;
};
struct TdsUnreadable {};

// One cell. Integers of every width are std::int64_t; real stays float.
// A sql_variant cell holds its base value as a column of the base type
// would (see cell_type_word); a NULL of any type is std::monostate.
using TdsValue =
    std::variant<std::monostate, std::int64_t, float, double, bool, TdsMoney, std::string,
                 TdsDateTime, TdsDecimal, TdsGuid, TdsBytes, TdsUnreadable>;

// One value of a bulk-loaded row, converted by the client to its column's
// type (a text to a number, a number to text, ...); NULL is std::monostate.
using TdsBulkValue =
    std::variant<std::monostate, std::int64_t, double, bool, std::string, TdsDateTime>;

class TdsBulkLoad {
 public:
  virtual ~TdsBulkLoad() = default;
  // The loaded columns, in table order: one value of each row per column.
  virtual const std::vector<TdsColumn>& columns() const = 0;
  // Converts and buffers one row. A row with the wrong number of values or
  // a value its column cannot take fails (naming the column, never the
  // value) and leaves the load open without it; a lost connection fails
  // it for good.
  virtual Status send_row(const std::vector<TdsBulkValue>& row) = 0;
  // Ends the stream and reads the server's answer: the rows it loaded
  // (its count, or the rows sent when it reports none), or its errors.
  virtual Result<std::uint64_t> finish() = 0;
};

class TdsClient {
 public:
  virtual ~TdsClient() = default;

  // Sends one batch and waits for the first answer. Fails with the
  // server's message (e.g. an unknown table) or the client's.
  virtual Status execute(std::string_view batch) = 0;
  // Moves to the next result set of the batch that has columns; false
  // when there is none left.
  virtual Result<bool> next_result_set() = 0;
  virtual const std::vector<TdsColumn>& columns() const = 0;
  // Moves to the next row of the current result set; false at its end.
  virtual Result<bool> next_row() = 0;
  virtual TdsValue value(std::size_t column) const = 0;
  // The type word of a cell of the current row: its column's, or for a
  // sql_variant cell the word of the base type it holds ("" when NULL).
  virtual std::string_view cell_type_word(std::size_t column) const {
    return column < columns().size() ? columns()[column].type_word : std::string_view();
  }
  // Drops whatever the batch has still to answer: ATTENTION, then the
  // reply read up to the server's acknowledgement, so that the next batch
  // starts clean. A failure there leaves the connection broken.
  virtual void cancel() = 0;
  // True once the deadline ended a call.
  virtual bool deadline_passed() const = 0;
  // The row count of the last statement of the last batch that reported
  // one (DONE with its count bit: rows inserted, updated, deleted or
  // selected), once its reply is read that far; none when none did.
  virtual std::optional<std::uint64_t> rows_affected() const = 0;
  // Opens a bulk load into `table`, a name as it goes into SQL (quoted by
  // the caller). Fails with "expecting column metadata from query but not
  // found" when the select answers no columns, else with the server's or
  // the client's text.
  virtual Result<std::unique_ptr<TdsBulkLoad>> start_bulk_load(std::string_view table) = 0;
};

// Connects, logs in and sends the ANSI settings, all within the deadline.
Result<std::unique_ptr<TdsClient>> open_tds_client(const TdsLogin& login, const Deadline& deadline,
                                                   TdsOpenFailure& failure);

}  // namespace dv::db
