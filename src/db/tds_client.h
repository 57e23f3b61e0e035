// A SQL Server client connection over FreeTDS db-lib: TDS 7.4 over TCP
// with TLS over the whole connection, a SQL login, plain SQL batches and
// their result rows as neutral values.
//
// open_tds_client leases the connection's section of the private FreeTDS
// configuration (tds_conf.h) for its dbopen: encryption required, and the
// certificate validated against `ca_file` (chain and host name) unless none
// is given. A server that cannot encrypt fails the login; one that
// encrypts the login alone is caught on the first batch (its reply comes
// in clear) and refused. After the login the ANSI settings go out (so
// that truncation and overflow are errors, as in other clients) with an
// unlimited text size.
//
// db-lib installs its error and message handlers for the whole process;
// here they only route each report to the state of the connection whose
// call is running on the thread (every db-lib call is synchronous), so
// connections never see each other's errors. Error texts are the server's
// messages, or FreeTDS's own, never the password.
//
// Deadline: FreeTDS ticks every second and the handler gives up once the
// connection's deadline has passed (so expiry is noticed within about a
// second); without a deadline it waits as long as the server takes.
// sql_variant cells read as TdsUnreadable: db-lib hides the inner type.
// FreeTDS 1.3.17 also keeps a character variant's conversion for the later
// cells of its column, so a non-character variant after a character one
// is garbled or fails the read ("Character set conversion is not
// available ...").
//
// A TdsClient belongs to one operation and one thread at a time; dropping
// it closes the connection. Other code must not use db-lib directly.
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
};

// Which step an open failed in, for the caller's failure text.
enum class TdsStep { transport, login, deadline };

struct TdsOpenFailure {
  TdsStep step = TdsStep::login;
  std::string text;
};

// One result column. `type_word` names its TDS data type as MS-TDS does,
// less the "TYPE" ending ("Int4", "Intn", "BigVarChar", "Datetime2", ...).
// db-lib reports types folded: a nullable column of a fixed type is taken
// for its nullable form, every character type for BigVarChar or BigChar
// (NVarchar, NChar and Xml never appear: xml arrives as Text), and a
// nullable binary(n) for BigVarBin.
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
using TdsValue =
    std::variant<std::monostate, std::int64_t, float, double, bool, TdsMoney, std::string,
                 TdsDateTime, TdsDecimal, TdsGuid, TdsBytes, TdsUnreadable>;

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
  // Drops whatever the batch has still to answer.
  virtual void cancel() = 0;
  // True once the deadline ended a call.
  virtual bool deadline_passed() const = 0;
};

// Connects, logs in and sends the ANSI settings, all within the deadline.
Result<std::unique_ptr<TdsClient>> open_tds_client(const TdsLogin& login, const Deadline& deadline,
                                                   TdsOpenFailure& failure);

}  // namespace dv::db
