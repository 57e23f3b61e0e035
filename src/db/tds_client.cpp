/*
 * Opens an encrypted TDS connection to SQL Server and runs batches, result sets and bulk loads
 * over it. open_tds_client connects, sends a plain PRELOGIN that asks for encryption, starts TLS,
 * logs in with LOGIN7 and applies the session settings before it hands out a TdsConnection.
 * TdsConnection sends each request through its transport and reads the reply through a
 * TdsTokenReader that pulls packets back via read_more; a set of flags records how far the current
 * reply has been read. TdsBulkSession borrows the connection's stream while it is open, and
 * bulk_open_ makes every query call fail until the load ends.
 */
#include "db/tds_client.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <new>

#include "db/failure_text.h"
#include "db/tds_bulk.h"
#include "db/tds_text.h"
#include "db/tds_tokens.h"
#include "db/tds_transport.h"

namespace dv::db {
namespace {

using Kind = TdsStreamError::Kind;

// Sent in LOGIN7 as both the application name and the client library name.
constexpr std::string_view application_name = "davevozorar";
// tds_74 goes into LOGIN7's TDS version field.
constexpr std::uint32_t tds_74 = 0x74000004;
// Packet size for PRELOGIN and LOGIN7, and the size each connection keeps until the login reply
// names another.
constexpr std::size_t login_packet_bytes = 4096;

// Sent after every login so that truncation and overflow are errors, as
// in other clients: without ANSI_WARNINGS a value too long for its column
// is cut short silently. A preview shows long values whole.
constexpr std::string_view session_settings =
    "SET ANSI_NULLS ON\n"
    "SET ANSI_NULL_DFLT_ON ON\n"
    "SET ANSI_PADDING ON\n"
    "SET ANSI_WARNINGS ON\n"
    "SET ARITHABORT ON\n"
    "SET CONCAT_NULL_YIELDS_NULL ON\n"
    "SET QUOTED_IDENTIFIER ON\n"
    "SET TEXTSIZE 2147483647";

constexpr std::string_view cannot_encrypt_text = "the server cannot encrypt the connection";
constexpr std::string_view bulk_busy_text = "a bulk load is still open on this connection";
constexpr std::string_view no_metadata_text = "expecting column metadata from query but not found";
constexpr std::string_view login_only_text =
    "the server does not encrypt the connection after the login, and an encrypted connection is "
    "required";

// PRELOGIN options (MS-TDS 2.2.6.5).
constexpr std::uint8_t pl_version = 0x00, pl_encryption = 0x01, pl_instopt = 0x02,
                       pl_threadid = 0x03, pl_mars = 0x04, pl_terminator = 0xFF;
// Values of the ENCRYPTION option; prelogin_payload offers encrypt_on, and open_tds_client goes on
// only when the server answers encrypt_on or encrypt_req.
constexpr std::uint8_t encrypt_off = 0x00, encrypt_on = 0x01, encrypt_not_sup = 0x02,
                       encrypt_req = 0x03;

// Little-endian writers; put_u16 keeps only the low 16 bits of v, and put_u64 writes the low word
// first.
void put_u16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put_u32(std::string& out, std::uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}
void put_u64(std::string& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v));
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
}

// Builds a table of five-byte entries (token, big-endian offset, big-endian length), a terminator,
// then the option data, with offsets counted from the start of the payload.
std::string prelogin_payload() {
  struct Option {
    std::uint8_t token;
    std::string data;
  };
  std::string version("\x01\x00\x00\x00\x00\x00", 6);
  std::string thread(4, '\0');
  const Option options[] = {{pl_version, version},
                            {pl_encryption, std::string(1, static_cast<char>(encrypt_on))},
                            // The instance was found through the Browser already.
                            {pl_instopt, std::string(1, '\0')},
                            {pl_threadid, thread},
                            {pl_mars, std::string(1, '\0')}};
  // Five options of five bytes each plus the terminator gives 26, so the version data starts at
  // offset 26, encryption at 32, instopt at 33, threadid at 34 and mars at 38, which makes 39
  // bytes in all.
  const std::size_t table = 5 * std::size(options) + 1;
  std::string head, data;
  for (const auto& o : options) {
    // Each option's data follows the data of the options before it.
    const std::size_t at = table + data.size();
    head.push_back(static_cast<char>(o.token));
    head.push_back(static_cast<char>(at >> 8));
    head.push_back(static_cast<char>(at & 0xFF));
    head.push_back(static_cast<char>(o.data.size() >> 8));
    head.push_back(static_cast<char>(o.data.size() & 0xFF));
    data += o.data;
  }
  head.push_back(static_cast<char>(pl_terminator));
  return head + data;
}

// The ENCRYPTION answer of a PRELOGIN reply, or -1 when there is none.
int prelogin_encryption(std::string_view reply) {
  // Walks the five-byte table entries until the terminator or until fewer than five bytes are
  // left, and returns the first byte of the ENCRYPTION option's data.
  for (std::size_t pos = 0; pos + 5 <= reply.size(); pos += 5) {
    const auto token = static_cast<std::uint8_t>(reply[pos]);
    if (token == pl_terminator) break;
    const std::size_t at = static_cast<std::size_t>(static_cast<unsigned char>(reply[pos + 1]))
                               << 8 |
                           static_cast<unsigned char>(reply[pos + 2]);
    const std::size_t len = static_cast<std::size_t>(static_cast<unsigned char>(reply[pos + 3]))
                                << 8 |
                            static_cast<unsigned char>(reply[pos + 4]);
    // An offset that points past the end of the reply is skipped, so a damaged table gives -1 and
    // not a read out of range.
    if (token == pl_encryption && len >= 1 && at < reply.size()) {
      return static_cast<unsigned char>(reply[at]);
    }
  }
  return -1;
}

// LOGIN7 (MS-TDS 2.2.6.4): the fixed part, then the strings in UTF-16LE.
std::string login7_payload(const TdsLogin& login) {
  // gethostname may leave the name unterminated, so the buffer is zeroed and one byte is kept
  // free; on failure the host name is sent empty.
  char host_buf[256] = {};
  if (::gethostname(host_buf, sizeof host_buf - 1) != 0) host_buf[0] = '\0';
  std::string password;
  utf8_to_utf16le(login.password.reveal(), password);
  // Each byte has its nibbles swapped and is XORed with 0xA5.
  for (char& c : password) {
    // Example: 0x12 becomes 0x21 once its nibbles are swapped, and 0x21 XOR 0xA5 gives 0x84.
    auto b = static_cast<unsigned char>(c);
    c = static_cast<char>(((b << 4) | (b >> 4)) ^ 0xA5);
  }
  auto utf16 = [](std::string_view s) {
    std::string out;
    utf8_to_utf16le(s, out);
    return out;
  };
  // Host, user, password, app, server, extension, library, language, database.
  std::string fields[] = {utf16(host_buf),
                          utf16(login.user),
                          password,
                          utf16(application_name),
                          utf16(login.server_name),
                          {},
                          utf16(application_name),
                          {},
                          utf16(login.database)};
  // 24 bytes of six u32 fields, 4 of flags and type, 8 of time zone and LCID, 36 of nine
  // offset/length pairs, 6 of client id and 16 of SSPI, attach file, change password and long
  // SSPI.
  constexpr std::size_t fixed_bytes = 94;
  std::string out;
  // The first four bytes are overwritten with the real total once the strings are appended.
  put_u32(out, 0);  // the total length, set below
  put_u32(out, tds_74);
  put_u32(out, login_packet_bytes);
  put_u32(out, 0x01000000);  // client program version
  put_u32(out, static_cast<std::uint32_t>(::getpid()));
  put_u32(out, 0);  // connection id
  // USE_DB_ON | INIT_DB_FATAL | SET_LANG_ON; INIT_LANG_FATAL | ODBC_ON;
  // a SQL login, no extension.
  out.push_back(static_cast<char>(0xE0));
  out.push_back(static_cast<char>(0x03));
  out.push_back(0);
  out.push_back(0);
  put_u32(out, 0);       // time zone
  put_u32(out, 0x0409);  // LCID
  // String offsets count from the start of the payload, so the first string begins right after the
  // fixed part.
  std::size_t at = fixed_bytes;
  for (const auto& f : fields) {
    // An empty field gets offset 0; every length is in UTF-16 code units, which is half its byte
    // count.
    put_u16(out, static_cast<std::uint32_t>(f.empty() ? 0 : at));
    put_u16(out, static_cast<std::uint32_t>(f.size() / 2));
    at += f.size();
  }
  out.append(6, '\0');  // client id
  put_u16(out, 0);      // SSPI
  put_u16(out, 0);
  put_u16(out, 0);  // attach file
  put_u16(out, 0);
  put_u16(out, 0);  // change password
  put_u16(out, 0);
  put_u32(out, 0);  // long SSPI
  // The strings follow in the same order as their offset/length pairs.
  for (const auto& f : fields) out += f;
  // Both the scrambled password and its copy in fields are wiped; the copy now inside out is wiped
  // by the caller.
  OPENSSL_cleanse(password.data(), password.size());
  OPENSSL_cleanse(fields[2].data(), fields[2].size());
  const auto total = static_cast<std::uint32_t>(out.size());
  // Writes the total length little-endian into the placeholder from the start.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((total >> (8 * i)) & 0xFF);
  return out;
}

std::string errors_text(const std::vector<std::string>& errors) {
  std::string out;
  for (const auto& t : errors) {
    // A message already contained in the text gathered so far, including one that is only a
    // substring of an earlier message, is left out.
    if (t.empty() || out.find(t) != std::string::npos) continue;
    if (!out.empty()) out += "; ";
    out += t;
  }
  return out.empty() ? std::string("the server reported an error without a message") : out;
}

class TdsBulkSession;

// Quotes an identifier for T-SQL by doubling each ']'; for example a]b becomes [a]]b].
std::string bracketed(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

// One logged-in connection. A request starts a reply, and the flags track how much of it is read,
// so that a new request can first read away or cancel what the caller left unread.
class TdsConnection final : public TdsClient, private TdsByteSource {
  friend class TdsBulkSession;

 public:
  // The deadline is set once on the transport and covers every call for the life of the
  // connection.
  TdsConnection(std::unique_ptr<TdsTransport> io, const Deadline& deadline) : io_(std::move(io)) {
    io_->set_deadline(deadline);
  }

  // Sends LOGIN7 and reads its answer; fails with the server's errors.
  Status login(const TdsLogin& login) {
    return guarded([&]() -> Status {
      std::string payload = login7_payload(login);
      // The payload holds the password, merely obfuscated.
      struct Wipe {
        std::string& s;
        ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
      } wipe{payload};
      io_->send_message(tds_packet::login7, payload, login_packet_bytes);
      begin_reply();
      // Tokens before the final DONE, such as login acknowledgement, errors and packet size, are
      // gathered by the reader.
      while (true) {
        if (reader_.next() != TdsTokenReader::Event::done) continue;
        if (!reader_.done_is_final()) continue;
        in_reply_ = false;
        auto errors = reader_.take_errors();
        if (!reader_.login_acknowledged() || !errors.empty()) return fail(errors_text(errors));
        // A packet size of 0 means the reply named none, so the login size stays.
        if (reader_.packet_size() != 0) packet_size_ = reader_.packet_size();
        return ok();
      }
    });
  }

  Status execute(std::string_view batch) override {
    // A bulk load owns the stream, so a batch sent now would be mixed into the bulk message.
    if (bulk_open_) return fail(std::string(bulk_busy_text));
    return guarded([&]() -> Status {
      // Leftover parts of the previous reply are cancelled and read away so that the next tokens
      // belong to this batch.
      if (in_reply_) drain_with_attention();
      // ALL_HEADERS: the transaction descriptor header alone.
      std::string payload;
      // 22 is the whole ALL_HEADERS block: its own 4-byte length plus an 18-byte header made of a
      // 4-byte length, a 2-byte type, an 8-byte descriptor and a 4-byte request count.
      put_u32(payload, 22);
      put_u32(payload, 18);
      put_u16(payload, 2);
      put_u64(payload, reader_.transaction_descriptor());
      put_u32(payload, 1);  // outstanding requests
      utf8_to_utf16le(batch, payload);
      io_->send_message(tds_packet::sql_batch, payload, packet_size_);
      begin_reply();
      while (true) {
        switch (reader_.next()) {
          // Returns as soon as a result set begins; pending_columns_ lets the next next_result_set
          // or next_row take it up without reading more.
          case TdsTokenReader::Event::columns:
            pending_columns_ = true;
            return ok();
          case TdsTokenReader::Event::row:
            throw TdsStreamError(Kind::protocol, "the server sent a row before its columns");
          case TdsTokenReader::Event::done:
            // A DONE with errors ends the whole batch; statement_failure reads the rest of the
            // reply away.
            if (auto failed = statement_failure()) return fail(std::move(*failed));
            if (reader_.done_is_final()) {
              in_reply_ = false;
              return ok();
            }
        }
      }
    });
  }

  // Moves to the next result set, skipping any rows left in the current one; returns false once
  // the reply is read to its final DONE.
  Result<bool> next_result_set() override {
    if (bulk_open_) return fail(std::string(bulk_busy_text));
    return guarded([&]() -> Result<bool> {
      // Columns that execute or next_row has already read are handed out without reading on.
      if (pending_columns_) {
        pending_columns_ = false;
        in_rows_ = true;
        return true;
      }
      in_rows_ = false;
      while (in_reply_) {
        switch (reader_.next()) {
          case TdsTokenReader::Event::columns:
            in_rows_ = true;
            return true;
          case TdsTokenReader::Event::row:
            break;  // the rest of a result set the caller left
          case TdsTokenReader::Event::done:
            if (auto failed = statement_failure()) return fail(std::move(*failed));
            if (reader_.done_is_final()) in_reply_ = false;
        }
      }
      return false;
    });
  }

  // Refers to the reader's columns, which change whenever a new result set is read.
  const std::vector<TdsColumn>& columns() const override { return reader_.columns(); }

  // Reads one row of the current result set; false at its end, and the same call may first begin a
  // set that execute left pending.
  Result<bool> next_row() override {
    if (bulk_open_) return fail(std::string(bulk_busy_text));
    return guarded([&]() -> Result<bool> {
      if (pending_columns_) {
        pending_columns_ = false;
        in_rows_ = true;
      }
      if (!in_rows_) return false;
      switch (reader_.next()) {
        case TdsTokenReader::Event::row:
          return true;
        // The new columns are kept for next_result_set, which will return true without reading.
        case TdsTokenReader::Event::columns:
          // A further result set straight after this one.
          in_rows_ = false;
          pending_columns_ = true;
          return false;
        case TdsTokenReader::Event::done:
          in_rows_ = false;
          if (auto failed = statement_failure()) return fail(std::move(*failed));
          if (reader_.done_is_final()) in_reply_ = false;
          return false;
      }
      return false;
    });
  }

  // Reads from the reader's current row; an index out of range gives an empty value.
  TdsValue value(std::size_t column) const override {
    const auto& row = reader_.row();
    return column < row.size() ? row[column] : TdsValue{};
  }

  std::string_view cell_type_word(std::size_t column) const override {
    const auto& types = reader_.cell_types();
    return column < types.size() ? types[column] : std::string_view();
  }

  // Leaves the connection ready for a new request: an unread reply is cancelled with ATTENTION and
  // read away, while an open bulk load or a broken stream is left alone.
  void cancel() override {
    pending_columns_ = false;
    in_rows_ = false;
    // The result-set flags are cleared first, so even a call that returns early ends the caller's
    // current result set.
    if (broken_ || !in_reply_ || bulk_open_) return;
    Status done = guarded([&]() -> Status {
      drain_with_attention();
      return ok();
    });
    (void)done;  // a failed drain leaves the connection broken, which later calls report
  }

  bool deadline_passed() const override { return deadline_passed_; }

  // The count of the last DONE that carried one, as the reader keeps it.
  std::optional<std::uint64_t> rows_affected() const override { return reader_.last_count(); }

  Result<std::unique_ptr<TdsBulkLoad>> start_bulk_load(std::string_view table) override;

 private:
  // Sends a batch and reads its whole answer, rows passed over.
  Status run_to_end(std::string_view batch) {
    // Each result set and each row is read and dropped; the first failure is returned.
    if (auto sent = execute(batch); !sent) return sent;
    while (true) {
      auto more = next_result_set();
      if (!more) return more.take_error();
      if (!*more) return ok();
      while (true) {
        auto row = next_row();
        if (!row) return row.take_error();
        if (!*row) break;
      }
    }
  }

  // Runs one call; a broken stream makes this and every later call fail.
  template <class F>
  auto guarded(F&& f) -> decltype(f()) {
    // After one stream failure, every call returns the same text without touching the transport,
    // since the stream's position is unknown.
    if (broken_) return fail(broken_text_);
    try {
      return f();
    } catch (const TdsStreamError& e) {
      broken_ = true;
      in_reply_ = pending_columns_ = in_rows_ = false;
      // A stream error on an expired deadline is reported with the deadline text, whatever text
      // the error itself carried.
      if (e.kind == Kind::deadline || io_->deadline_expired()) {
        deadline_passed_ = true;
        broken_text_ = std::string(connection_deadline_text);
      } else {
        broken_text_ = e.what();
      }
      return fail(broken_text_);
    } catch (const std::bad_alloc&) {
      broken_ = true;
      broken_text_ = "out of memory while reading the server's reply";
      return fail(broken_text_);
    }
  }

  // Prepares for the reply to a request just sent: the reader's buffered bytes, its count and its
  // errors from earlier replies are dropped.
  void begin_reply() {
    reader_.reset_count();
    in_reply_ = true;
    message_ended_ = false;
    pending_columns_ = in_rows_ = false;
    reader_.discard_buffer();
    (void)reader_.take_errors();
  }

  // After a DONE: the statement's errors, the rest of the reply read away.
  std::optional<std::string> statement_failure() {
    // A statement has failed when the reader holds errors or the DONE carries the error bit.
    if (!reader_.has_errors() && (reader_.done_status() & tds_done_error) == 0) {
      return std::nullopt;
    }
    std::string text = errors_text(reader_.take_errors());
    // Errors from later statements of the same batch are dropped, so the text names only the first
    // failure.
    while (in_reply_ && !reader_.done_is_final()) {
      if (reader_.next() == TdsTokenReader::Event::done) (void)reader_.take_errors();
    }
    in_reply_ = false;
    in_rows_ = pending_columns_ = false;
    return text;
  }

  // ATTENTION, then everything up to the DONE that acknowledges it, which
  // may come in a message after the end of the current reply.
  void drain_with_attention() {
    // An ATTENTION packet has no payload.
    io_->send_message(tds_packet::attention, {}, packet_size_);
    // Lets read_more go on past the end of a reply, since the acknowledging DONE may arrive in a
    // later message.
    cross_messages_ = true;
    while (true) {
      if (reader_.next() == TdsTokenReader::Event::done &&
          (reader_.done_status() & tds_done_attention) != 0) {
        break;
      }
    }
    cross_messages_ = false;
    in_reply_ = pending_columns_ = in_rows_ = false;
    (void)reader_.take_errors();
  }

  bool read_more(std::string& out) override {
    // Returns false at the end of a message, which ends the reader's input, except while an
    // attention drain reads across messages.
    if (message_ended_ && !cross_messages_) return false;
    std::uint8_t type = 0, status = 0;
    io_->read_packet(type, status, out);
    message_ended_ = (status & tds_packet::status_eom) != 0;
    return true;
  }

  std::unique_ptr<TdsTransport> io_;
  TdsTokenReader reader_{*this};
  // Set from the login reply; bulk packets are cut to this size.
  std::size_t packet_size_ = login_packet_bytes;
  bool in_reply_ = false;         // the reply to the last request is not read to its end
  bool message_ended_ = false;    // the last packet read closed its message
  bool cross_messages_ = false;   // reading on past a message's end (attention)
  bool pending_columns_ = false;  // columns read that next_result_set has not handed out
  // The caller is reading rows of a result set that next_result_set or next_row has begun.
  bool in_rows_ = false;
  // Set when a stream error was caught; the connection stays unusable from then on.
  bool broken_ = false;
  bool deadline_passed_ = false;
  bool bulk_open_ = false;  // a TdsBulkSession owns the stream
  std::string broken_text_;
};

// One open bulk load: the stream's bytes gather in `buffer_` and leave in
// full packets, so that rows go out as they come without a packet per row.
class TdsBulkSession final : public TdsBulkLoad {
 public:
  // Sending does not start here: the COLMETADATA token is only buffered, and nothing leaves until
  // a packet is full or the load ends.
  TdsBulkSession(TdsConnection& connection, std::vector<TdsColumn> columns,
                 std::vector<TdsTypeInfo> types)
      : c_(&connection), columns_(std::move(columns)), types_(std::move(types)) {
    append_bulk_colmetadata(buffer_, columns_, types_);
    // Remembered so that abandon can cut the buffer back to the bare metadata.
    metadata_bytes_ = buffer_.size();
    c_->bulk_open_ = true;
  }
  ~TdsBulkSession() override { abandon(); }
  TdsBulkSession(const TdsBulkSession&) = delete;
  TdsBulkSession& operator=(const TdsBulkSession&) = delete;

  const std::vector<TdsColumn>& columns() const override { return columns_; }

  // Encodes a whole row first, so a value that fails leaves the buffer as it was and the load
  // stays open.
  Status send_row(const std::vector<TdsBulkValue>& row) override {
    if (!open_) return fail("the bulk load has ended");
    if (row.size() != columns_.size()) {
      return fail("the row has " + std::to_string(row.size()) + " values for " +
                  std::to_string(columns_.size()) + " columns");
    }
    row_.clear();
    row_.push_back(static_cast<char>(row_token));
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (auto put = append_bulk_value(row_, types_[i], row[i]); !put) {
        return fail("column '" + columns_[i].name + "' (" + tds_bulk_type_name(types_[i]) +
                    "): " + put.error());
      }
    }
    // Only a row whose every value was encoded joins the stream.
    buffer_ += row_;
    ++rows_;
    // A transport failure breaks the connection and ends the load, so the connection's query calls
    // no longer report a busy load.
    Status sent = c_->guarded([&]() -> Status {
      send_full_packets();
      return ok();
    });
    if (!sent) end();
    return sent;
  }

  // Ends the stream with a DONE token, sends it with the end-of-message bit, and returns the row
  // count the server reports, or the rows sent when it reports none.
  Result<std::uint64_t> finish() override {
    if (!open_) return fail("the bulk load has ended");
    // The load is closed before anything is sent, so a failure below leaves it ended too.
    end();
    return c_->guarded([&]() -> Result<std::uint64_t> {
      append_done();
      send_full_packets();
      c_->io_->send_packet(tds_packet::bulk_load, tds_packet::status_eom, buffer_);
      buffer_.clear();
      c_->begin_reply();
      while (true) {
        if (c_->reader_.next() != TdsTokenReader::Event::done) {
          throw TdsStreamError(TdsStreamError::Kind::protocol,
                               "the server answered a bulk load with rows");
        }
        if (auto failed = c_->statement_failure()) return fail(std::move(*failed));
        if (c_->reader_.done_is_final()) {
          c_->in_reply_ = false;
          // The server's count is preferred; rows_ counts every row passed to send_row.
          return c_->reader_.last_count().value_or(rows_);
        }
      }
    });
  }

 private:
  // ROW and DONE token bytes of the bulk load stream.
  static constexpr std::uint8_t row_token = 0xD1, done_token = 0xFD;

  void end() {
    open_ = false;
    c_->bulk_open_ = false;
  }

  void append_done() {
    buffer_.push_back(static_cast<char>(done_token));
    buffer_.append(12, '\0');  // status, current command, row count
  }

  void send_full_packets() {
    // With room bytes per packet and 2.5 times room buffered, two packets leave and half a packet
    // stays; with exactly room bytes buffered, none leave.
    const std::size_t room = c_->packet_size_ - tds_packet::header_bytes;
    std::size_t at = 0;
    // The last bytes stay behind for the packet that ends the message.
    while (buffer_.size() - at > room) {
      c_->io_->send_packet(tds_packet::bulk_load, 0, std::string_view(buffer_).substr(at, room));
      at += room;
      sent_any_ = true;
    }
    // Only the bytes sent are removed; the rest begins the next packet.
    buffer_.erase(0, at);
  }

  // Nothing of an unfinished load may reach the table: unsent rows are
  // dropped and the bare stream is ended (a load of no rows); once packets
  // have left, the server is told to ignore the message and ATTENTION
  // brings the connection back in step.
  void abandon() {
    // After finish, or after a failed send_row, there is nothing left to undo.
    if (!open_) return;
    end();
    // A broken stream cannot carry any more packets.
    if (c_->broken_) return;
    Status done = c_->guarded([&]() -> Status {
      if (!sent_any_) {
        // Drops every buffered row and keeps only COLMETADATA, so the message the server receives
        // loads no rows.
        buffer_.resize(metadata_bytes_);
        append_done();
        c_->io_->send_packet(tds_packet::bulk_load, tds_packet::status_eom, buffer_);
        c_->begin_reply();
        while (true) {
          if (c_->reader_.next() != TdsTokenReader::Event::done) continue;
          // A server error here is swallowed; the statement failure has already read the reply
          // away.
          if (c_->statement_failure()) return ok();
          if (c_->reader_.done_is_final()) break;
        }
        c_->in_reply_ = false;
      } else {
        // Part of the message has already left, so the last bytes go with the ignore bit and the
        // server drops the whole message.
        c_->io_->send_packet(tds_packet::bulk_load,
                             tds_packet::status_eom | tds_packet::status_ignore, buffer_);
        c_->begin_reply();
        c_->drain_with_attention();
      }
      return ok();
    });
    (void)done;  // a failure leaves the connection broken, which later calls report
    buffer_.clear();
  }

  // The connection must outlive the session, whose destructor may still send through it.
  TdsConnection* c_;
  std::vector<TdsColumn> columns_;
  std::vector<TdsTypeInfo> types_;
  std::string buffer_;  // stream bytes not yet sent
  // Scratch space for encoding one row, reused by each send_row.
  std::string row_;
  std::size_t metadata_bytes_ = 0;
  std::uint64_t rows_ = 0;
  bool open_ = true;
  bool sent_any_ = false;
};

// Asks for zero rows to learn the table's columns, keeps those a load may fill, and opens the load
// with INSERT BULK naming each kept column and its type.
Result<std::unique_ptr<TdsBulkLoad>> TdsConnection::start_bulk_load(std::string_view table) {
  if (bulk_open_) return fail(std::string(bulk_busy_text));
  // The table text is placed into both batches exactly as given, so it must already be a valid
  // table name.
  if (auto sent = execute("SELECT TOP 0 * FROM " + std::string(table)); !sent) {
    return sent.take_error();
  }
  auto more = next_result_set();
  if (!more) return more.take_error();
  std::vector<TdsColumn> columns;
  std::vector<TdsTypeInfo> types;
  bool described = false;
  // A reply with no result set, or one with no columns, leaves described false and gives the
  // metadata error below.
  if (*more && !reader_.columns().empty()) {
    described = true;
    for (std::size_t i = 0; i < reader_.columns().size(); ++i) {
      // Columns the server fills itself are left out of both the INSERT BULK list and the rows
      // sent.
      if (!tds_bulk_fills(reader_.types()[i])) continue;
      columns.push_back(reader_.columns()[i]);
      types.push_back(reader_.types()[i]);
    }
  }
  // The rest of the reply: no rows, the DONE.
  while (*more) {
    while (true) {
      auto row = next_row();
      if (!row) return row.take_error();
      if (!*row) break;
    }
    more = next_result_set();
    if (!more) return more.take_error();
  }
  if (!described) return fail(std::string(no_metadata_text));
  if (columns.empty()) return fail("the table has no column a bulk load can fill");
  std::string definitions;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::string type = tds_bulk_type_name(types[i]);
    if (type.empty()) {
      return fail("column '" + columns[i].name + "' is of type " +
                  std::string(columns[i].type_word) + ", which a bulk load cannot send");
    }
    if (i > 0) definitions += ", ";
    // Example: a column named a]b of type bigint gives [a]]b] bigint.
    definitions += bracketed(columns[i].name) + " " + type;
  }
  // INSERT BULK must be answered in full before the server expects the bulk load message.
  if (auto opened = run_to_end("INSERT BULK " + std::string(table) + " (" + definitions + ")");
      !opened) {
    return opened.take_error();
  }
  // Constructing the session sets bulk_open_, so no query call can run until the load ends.
  return std::unique_ptr<TdsBulkLoad>(
      std::make_unique<TdsBulkSession>(*this, std::move(columns), std::move(types)));
}

}  // namespace

// Each failure also fills failure with the step it came from, and an expired deadline is reported
// as the deadline step whichever step noticed it.
Result<std::unique_ptr<TdsClient>> open_tds_client(const TdsLogin& login, const Deadline& deadline,
                                                   TdsOpenFailure& failure) {
  auto fail_in = [&failure](TdsStep step, std::string text) {
    failure = {step, text};
    return fail(std::move(text));
  };
  auto deadline_failure = [&] {
    return fail_in(TdsStep::deadline, std::string(connection_deadline_text));
  };
  // An expired deadline fails before any connection is attempted.
  if (deadline.expired()) return deadline_failure();

  TdsTransport::ConnectFailure why = TdsTransport::ConnectFailure::none;
  auto io = TdsTransport::connect(login.host, login.port, deadline, why);
  if (!io) {
    if (why == TdsTransport::ConnectFailure::deadline) return deadline_failure();
    return fail_in(TdsStep::transport, io.error());
  }
  TdsTransport& t = **io;
  // Setting no-delay runs only when the login asks for it, and a failure here ends the open.
  if (login.tcp_no_delay) {
    if (auto set = t.set_no_delay(); !set) {
      failure = {TdsStep::transport, set.error(), true};
      return set.take_error();
    }
  }

  // PRELOGIN: the whole connection must be encrypted.
  int encryption = -1;
  try {
    // PRELOGIN goes out before TLS, and its reply is read until the packet that ends the message.
    t.send_message(tds_packet::prelogin, prelogin_payload(), login_packet_bytes);
    std::string reply;
    std::uint8_t type = 0, status = 0;
    do {
      t.read_packet(type, status, reply);
    } while ((status & tds_packet::status_eom) == 0);
    encryption = prelogin_encryption(reply);
  } catch (const TdsStreamError& e) {
    if (e.kind == Kind::deadline || t.deadline_expired()) return deadline_failure();
    return fail_in(TdsStep::login, e.what());
  }
  // The connection goes on only when the server agrees to encrypt all of it; every other answer,
  // or none, ends the open.
  switch (encryption) {
    case encrypt_on:
    case encrypt_req:
      break;
    case encrypt_off:
      return fail_in(TdsStep::login, std::string(login_only_text));
    case encrypt_not_sup:
      return fail_in(TdsStep::login, std::string(cannot_encrypt_text));
    default:
      return fail_in(TdsStep::login, "the server's pre-login answer names no encryption");
  }
  // TLS starts before LOGIN7, so the password never travels outside the encrypted stream.
  if (auto tls = t.start_tls(login.host, login.ca_file); !tls) {
    if (t.deadline_expired()) return deadline_failure();
    return fail_in(TdsStep::login, "TLS handshake failed: " + tls.error());
  }

  // From here on, stream errors are caught inside the connection and reported through
  // deadline_passed and the returned status.
  auto client = std::make_unique<TdsConnection>(std::move(*io), deadline);
  if (auto logged_in = client->login(login); !logged_in) {
    if (client->deadline_passed()) return deadline_failure();
    return fail_in(TdsStep::login, logged_in.error());
  }
  // Settings produce no rows, so the reply is read through its result sets until next_result_set
  // returns false or fails.
  Status settings = client->execute(session_settings);
  while (settings) {
    auto more = client->next_result_set();
    if (!more) {
      settings = more.take_error();
    } else if (!*more) {
      break;
    }
  }
  // A failed setting ends the open; a deadline that passed meanwhile is reported as the deadline
  // step.
  if (!settings) {
    TdsStep step = client->deadline_passed() ? TdsStep::deadline : TdsStep::login;
    return fail_in(step, settings.error());
  }
  return std::unique_ptr<TdsClient>(std::move(client));
}

}  // namespace dv::db
