#include "db/tds_client.h"

#include <poll.h>
#include <sybdb.h>
#include <sybfront.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "core/handle.h"
#include "db/failure_text.h"
#include "db/tds_conf.h"
#include "db/text_utf8.h"

namespace dv::db {
namespace {

using DbProcess = Handle<DBPROCESS, &dbclose>;
using LoginRec = Handle<LOGINREC, &dbloginfree>;

constexpr const char* application_name = "davevozorar";

// db-lib reports these codes (the TDS type bytes) but its header names
// neither.
constexpr int syb_unique = 36;
constexpr int syb_variant = 98;

// Sent after every login: db-lib, unlike the ODBC and OLE DB drivers,
// leaves these off, and without ANSI_WARNINGS a value too long for its
// column is cut short silently. A preview shows long values whole.
constexpr std::string_view session_settings =
    "SET ANSI_NULLS ON\n"
    "SET ANSI_NULL_DFLT_ON ON\n"
    "SET ANSI_PADDING ON\n"
    "SET ANSI_WARNINGS ON\n"
    "SET ARITHABORT ON\n"
    "SET CONCAT_NULL_YIELDS_NULL ON\n"
    "SET QUOTED_IDENTIFIER ON\n"
    "SET TEXTSIZE 2147483647";

constexpr std::string_view untrusted_session_text =
    "Adaptive Server connection failed: the encrypted session was not set up (an untrusted or "
    "mismatched server certificate, or a server that cannot encrypt, ends the connection this "
    "way)";

struct ClientError {
  int number = 0;
  std::string text;
};

// What db-lib reported during the calls of one connection.
struct ConnectionState {
  Deadline deadline;
  std::string server_name;
  bool deadline_passed = false;
  std::vector<std::string> server_errors;
  std::vector<ClientError> client_errors;

  void clear() {
    server_errors.clear();
    client_errors.clear();
  }
  bool has_client_error(int number) const {
    for (const auto& e : client_errors) {
      if (e.number == number) return true;
    }
    return false;
  }
  // The server's messages when it sent any (db-lib's own "check messages
  // from the server" adds nothing), else db-lib's errors.
  std::string error_text() const {
    std::string out;
    auto add = [&out](const std::string& t) {
      if (t.empty() || out.find(t) != std::string::npos) return;
      if (!out.empty()) out += "; ";
      out += t;
    };
    if (!server_errors.empty()) {
      for (const auto& t : server_errors) add(t);
      return out;
    }
    for (const auto& e : client_errors) {
      if (e.number != SYBESMSG) add(e.text);
    }
    return out.empty() ? std::string("the SQL Server client reported no reason") : out;
  }
};

// The connection whose db-lib call runs on this thread.
thread_local ConnectionState* active_state = nullptr;

class ActiveScope {
 public:
  explicit ActiveScope(ConnectionState* s) : previous_(active_state) { active_state = s; }
  ~ActiveScope() { active_state = previous_; }
  ActiveScope(const ActiveScope&) = delete;
  ActiveScope& operator=(const ActiveScope&) = delete;

 private:
  ConnectionState* previous_;
};

int on_client_error(DBPROCESS*, int, int dberr, int oserr, char* dberrstr, char* oserrstr) {
  ConnectionState* s = active_state;
  if (s == nullptr) return INT_CANCEL;
  if (dberr == SYBETIME) {
    if (!s->deadline.expired()) return INT_CONTINUE;
    s->deadline_passed = true;
    return INT_CANCEL;
  }
  try {
    std::string text = dberrstr != nullptr ? dberrstr : "";
    // FreeTDS names the configuration section, which is the host already
    // shown in every failure text.
    const std::string suffix = " (" + s->server_name + ")";
    if (text.size() > suffix.size() && text.ends_with(suffix))
      text.resize(text.size() - suffix.size());
    if (oserr > 0 && oserrstr != nullptr && *oserrstr != '\0') text += std::string(": ") + oserrstr;
    s->client_errors.push_back({dberr, lossy_utf8(text)});
  } catch (...) {
    // Out of memory while noting an error: the call still fails.
  }
  return INT_CANCEL;
}

int on_server_message(DBPROCESS*, DBINT, int, int severity, char* text, char*, char*, int) {
  ConnectionState* s = active_state;
  // Severity 10 and below are information ("Changed database context").
  if (s == nullptr || severity <= 10 || text == nullptr) return 0;
  try {
    s->server_errors.push_back(clean_error(lossy_utf8(text)));
  } catch (...) {
  }
  return 0;
}

Status start_library() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    started = dbinit() == SUCCEED;
    if (started) {
      dberrhandle(on_client_error);
      dbmsghandle(on_server_message);
    }
  });
  if (!started) return fail(std::string("the SQL Server client library could not start"));
  return ok();
}

// ---- values --------------------------------------------------------------

template <class T>
T read_as(const BYTE* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr std::int64_t hundred_ns_per_day = 864'000'000'000;

TdsDateTime from_days_and_time(std::int64_t days_since_1900, std::int64_t hundred_ns) {
  using namespace std::chrono;
  const sys_days day = sys_days(year(1900) / January / 1) + days(days_since_1900);
  const year_month_day ymd(day);
  TdsDateTime t;
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  std::int64_t seconds = hundred_ns / 10'000'000;
  t.hour = static_cast<int>(seconds / 3600);
  t.minute = static_cast<int>(seconds / 60 % 60);
  t.second = static_cast<int>(seconds % 60);
  t.nanosecond = hundred_ns % 10'000'000 * 100;
  return t;
}

TdsDateTime from_datetimeall(const DBDATETIMEALL& v) {
  std::int64_t days = v.has_date ? v.date : 0;
  std::int64_t time = v.has_time ? static_cast<std::int64_t>(v.time) : 0;
  if (!v.has_offset) return from_days_and_time(days, time);
  // The wire holds UTC; SQL Server shows the local time beside its offset.
  std::int64_t total = days * hundred_ns_per_day + time + v.offset * 600'000'000LL;
  std::int64_t local_days = total / hundred_ns_per_day;
  std::int64_t rest = total % hundred_ns_per_day;
  if (rest < 0) {
    rest += hundred_ns_per_day;
    --local_days;
  }
  TdsDateTime t = from_days_and_time(local_days, rest);
  t.offset_minutes = v.offset;
  return t;
}

std::string guid_text(const BYTE* b) {
  // The first three groups travel little-endian, the last two as written.
  static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[b[order[i]] >> 4];
    out += digits[b[order[i]] & 15];
  }
  return out;
}

// The MS-TDS name of a column's type. db-lib reports the nullable types in
// their fixed forms, so the nullable flag tells them apart (SQL Server sends
// the fixed forms for NOT NULL columns only). Character types all arrive
// as SYBCHAR, binary ones as SYBBINARY, xml as SYBTEXT: a nullable binary
// column cannot be told from a varbinary one and is named like the more
// common varbinary.
std::string_view type_word(int type, bool nullable, bool variable) {
  switch (type) {
    case SYBINT1:
      return nullable ? "Intn" : "Int1";
    case SYBINT2:
      return nullable ? "Intn" : "Int2";
    case SYBINT4:
      return nullable ? "Intn" : "Int4";
    case SYBINT8:
      return nullable ? "Intn" : "Int8";
    case SYBBIT:
      return nullable ? "Bitn" : "Bit";
    case SYBREAL:
      return nullable ? "Floatn" : "Float4";
    case SYBFLT8:
      return nullable ? "Floatn" : "Float8";
    case SYBMONEY:
      return "Money";
    case SYBMONEY4:
      return nullable ? "Money" : "Money4";
    case SYBDATETIME:
      return nullable ? "Datetimen" : "Datetime";
    case SYBDATETIME4:
      return nullable ? "Datetimen" : "Datetime4";
    case SYBMSDATE:
      return "Daten";
    case SYBMSTIME:
      return "Timen";
    case SYBMSDATETIME2:
      return "Datetime2";
    case SYBMSDATETIMEOFFSET:
      return "DatetimeOffsetn";
    case SYBDECIMAL:
      return "Decimaln";
    case SYBNUMERIC:
      return "Numericn";
    case syb_unique:
      return "Guid";
    case SYBCHAR:
    case SYBVARCHAR:
      return variable ? "BigVarChar" : "BigChar";
    case SYBNVARCHAR:
      return "NVarchar";
    case SYBTEXT:
      return "Text";
    case SYBNTEXT:
      return "NText";
    case SYBIMAGE:
      return "Image";
    case SYBBINARY:
    case SYBVARBINARY:
      return nullable || variable ? "BigVarBin" : "BigBinary";
    case syb_variant:
      return "SSVariant";
    case SYBVOID:
      return "Null";
    default:
      return "Udt";
  }
}

class DbLibClient final : public TdsClient {
 public:
  DbLibClient(DbProcess proc, std::unique_ptr<ConnectionState> state)
      : proc_(std::move(proc)), state_(std::move(state)) {}
  ~DbLibClient() override {
    ActiveScope scope(state_.get());
    proc_.reset();
  }

  Status execute(std::string_view batch) override {
    ActiveScope scope(state_.get());
    state_->clear();
    columns_.clear();
    // db-lib takes C strings: a NUL would cut the batch short unseen.
    if (batch.find('\0') != std::string_view::npos) {
      return fail(std::string("the statement holds a NUL character"));
    }
    DBPROCESS* p = proc_.get();
    dbfreebuf(p);
    if (dbcmd(p, std::string(batch).c_str()) == FAIL || dbsqlsend(p) == FAIL) return failed();
    if (!encryption_checked_) {
      if (auto e = check_reply_encrypted(); !e) return e;
      encryption_checked_ = true;
    }
    if (dbsqlok(p) == FAIL) return failed();
    return ok();
  }

  Result<bool> next_result_set() override {
    ActiveScope scope(state_.get());
    DBPROCESS* p = proc_.get();
    columns_.clear();
    while (true) {
      RETCODE rc = dbresults(p);
      if (rc == NO_MORE_RESULTS) return false;
      if (rc != SUCCEED) return failed();
      int n = dbnumcols(p);
      if (n <= 0) continue;
      for (int c = 1; c <= n; ++c) {
        DBCOL info{};
        info.SizeOfStruct = sizeof info;
        dbcolinfo(p, CI_REGULAR, c, 0, &info);
        const char* name = dbcolname(p, c);
        const bool nullable = info.Null != 0;
        columns_.push_back({lossy_utf8(name != nullptr ? name : ""),
                            type_word(dbcoltype(p, c), nullable, dbvarylen(p, c) != 0), nullable});
      }
      return true;
    }
  }

  const std::vector<TdsColumn>& columns() const override { return columns_; }

  Result<bool> next_row() override {
    ActiveScope scope(state_.get());
    while (true) {
      STATUS rc = dbnextrow(proc_.get());
      if (rc == REG_ROW) return true;
      if (rc == NO_MORE_ROWS) return false;
      if (rc == FAIL) return failed();
      // COMPUTE rows and buffer states carry nothing for a plain read.
    }
  }

  TdsValue value(std::size_t column) const override {
    DBPROCESS* p = proc_.get();
    const int c = static_cast<int>(column) + 1;
    const BYTE* d = dbdata(p, c);
    if (d == nullptr) return std::monostate{};
    const auto len = static_cast<std::size_t>(dbdatlen(p, c));
    switch (dbcoltype(p, c)) {
      case SYBINT1:
        return static_cast<std::int64_t>(read_as<DBTINYINT>(d));
      case SYBINT2:
        return static_cast<std::int64_t>(read_as<DBSMALLINT>(d));
      case SYBINT4:
        return static_cast<std::int64_t>(read_as<DBINT>(d));
      case SYBINT8:
        return static_cast<std::int64_t>(read_as<DBBIGINT>(d));
      case SYBBIT:
        return d[0] != 0;
      case SYBREAL:
        return static_cast<float>(read_as<DBREAL>(d));
      case SYBFLT8:
        return static_cast<double>(read_as<DBFLT8>(d));
      case SYBMONEY: {
        auto m = read_as<DBMONEY>(d);
        return TdsMoney{static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(m.mnyhigh)) << 32) | m.mnylow)};
      }
      case SYBMONEY4:
        return TdsMoney{read_as<DBMONEY4>(d).mny4};
      case SYBDATETIME: {
        auto v = read_as<DBDATETIME>(d);
        // dttime counts 1/300 s since midnight.
        return from_days_and_time(v.dtdays, static_cast<std::int64_t>(v.dttime) * 100'000 / 3);
      }
      case SYBDATETIME4: {
        auto v = read_as<DBDATETIME4>(d);
        return from_days_and_time(v.days, static_cast<std::int64_t>(v.minutes) * 600'000'000);
      }
      case SYBMSDATE:
      case SYBMSTIME:
      case SYBMSDATETIME2:
      case SYBMSDATETIMEOFFSET:
        return from_datetimeall(read_as<DBDATETIMEALL>(d));
      case SYBDECIMAL:
      case SYBNUMERIC: {
        char buf[80];
        ActiveScope scope(state_.get());
        DBINT n = dbconvert(p, dbcoltype(p, c), d, static_cast<DBINT>(len), SYBCHAR,
                            reinterpret_cast<BYTE*>(buf), sizeof buf);
        if (n < 0) return TdsUnreadable{};
        return TdsDecimal{std::string(buf, static_cast<std::size_t>(n))};
      }
      case syb_unique:
        if (len != 16) return TdsUnreadable{};
        return TdsGuid{guid_text(d)};
      case SYBCHAR:
      case SYBVARCHAR:
      case SYBNVARCHAR:
      case SYBTEXT:
      case SYBNTEXT:
        return lossy_utf8(std::string_view(reinterpret_cast<const char*>(d), len));
      case SYBBINARY:
      case SYBVARBINARY:
      case SYBIMAGE:
        return TdsBytes{std::string(reinterpret_cast<const char*>(d), len)};
      default:
        // sql_variant among them: db-lib hands over the inner value's bytes
        // but not its type.
        return TdsUnreadable{};
    }
  }

  void cancel() override {
    ActiveScope scope(state_.get());
    if (!dbdead(proc_.get())) dbcancel(proc_.get());
  }

  bool deadline_passed() const override { return state_->deadline_passed; }

 private:
  Error failed() {
    if (state_->deadline_passed) return fail(std::string(connection_deadline_text));
    return fail(state_->error_text());
  }

  // A server that agreed to encrypt only the login goes on in clear: its
  // first reply is then a TDS packet instead of a TLS record (content types
  // 20 to 23). db-lib does not tell which it negotiated.
  Status check_reply_encrypted() {
    int fd = dbiordesc(proc_.get());
    int ready = wait_for_socket(fd, POLLIN, state_->deadline);
    if (ready == 0) {
      state_->deadline_passed = true;
      return fail(std::string(connection_deadline_text));
    }
    unsigned char first = 0;
    if (ready > 0 && ::recv(fd, &first, 1, MSG_PEEK) == 1 && (first < 20 || first > 23)) {
      return fail(
          std::string("the server does not encrypt the connection after the login, "
                      "and an encrypted connection is required"));
    }
    return ok();
  }

  DbProcess proc_;
  std::unique_ptr<ConnectionState> state_;
  std::vector<TdsColumn> columns_;
  bool encryption_checked_ = false;
};

bool holds_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

}  // namespace

Result<std::unique_ptr<TdsClient>> open_tds_client(const TdsLogin& login, const Deadline& deadline,
                                                   TdsOpenFailure& failure) {
  auto fail_in = [&failure](TdsStep step, std::string text) {
    failure = {step, text};
    return fail(std::move(text));
  };
  if (deadline.expired()) return fail_in(TdsStep::deadline, std::string(connection_deadline_text));
  if (auto started = start_library(); !started) return fail_in(TdsStep::login, started.error());
  if (holds_nul(login.user) || holds_nul(login.password.reveal()) || holds_nul(login.database)) {
    return fail_in(TdsStep::login,
                   "the user name, password or database name holds a NUL character");
  }

  auto state = std::make_unique<ConnectionState>();
  state->deadline = deadline;
  state->server_name = login.server_name;
  DbProcess proc;
  {
    auto lease = lease_tds_section({login.server_name, login.host, login.port, login.ca_file});
    if (!lease) return fail_in(TdsStep::transport, lease.error());
    state->server_name = lease->name();
    LoginRec rec{dblogin()};
    if (!rec) return fail_in(TdsStep::login, "the SQL Server client could not make a login");
    DBSETLUSER(rec.get(), login.user.c_str());
    DBSETLPWD(rec.get(), login.password.reveal().c_str());
    if (!login.database.empty()) DBSETLDBNAME(rec.get(), login.database.c_str());
    DBSETLAPP(rec.get(), application_name);
    DBSETLCHARSET(rec.get(), "UTF-8");
    ActiveScope scope(state.get());
    proc.reset(dbopen(rec.get(), lease->name().c_str()));
  }
  if (!proc) {
    if (state->deadline_passed || deadline.expired()) {
      return fail_in(TdsStep::deadline, std::string(connection_deadline_text));
    }
    if (state->has_client_error(SYBECONN) || state->has_client_error(SYBEUHST) ||
        state->has_client_error(SYBESOCK)) {
      return fail_in(TdsStep::transport, state->error_text());
    }
    // Only "connection failed": FreeTDS keeps the TLS reason to its log.
    if (state->server_errors.empty() && state->client_errors.size() == 1 &&
        state->has_client_error(SYBEFCON)) {
      return fail_in(TdsStep::login, std::string(untrusted_session_text));
    }
    return fail_in(TdsStep::login, state->error_text());
  }
  auto client = std::make_unique<DbLibClient>(std::move(proc), std::move(state));
  Status settings = client->execute(session_settings);
  while (settings) {
    auto more = client->next_result_set();
    if (!more) {
      settings = more.take_error();
    } else if (!*more) {
      break;
    }
  }
  if (!settings) {
    TdsStep step = client->deadline_passed() ? TdsStep::deadline : TdsStep::login;
    return fail_in(step, settings.error());
  }
  return std::unique_ptr<TdsClient>(std::move(client));
}

}  // namespace dv::db
