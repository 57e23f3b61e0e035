// The reader of a TDS 7.4 reply: the token stream of a server's message,
// decoded into column descriptions, rows of TdsValue cells and the
// session's state (errors, environment changes, login acknowledgement).
//
// Bytes come from a TdsByteSource (the packets' payloads in order); the
// reader asks for more only when a token needs them, so long results
// stream. Rows are decoded with the last COLMETADATA. A malformed stream
// or a source that runs dry inside a token throws TdsStreamError; the
// reader must then be dropped. ERROR tokens are gathered for the caller,
// INFO tokens are passed over. Single-threaded; pure apart from the source.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/tds_client.h"
#include "db/tds_text.h"

namespace dv::db {

// Why reading a reply stopped: a malformed stream, a lost connection or
// the deadline. The connection is unusable after any of them.
class TdsStreamError : public std::runtime_error {
 public:
  enum class Kind { protocol, lost, deadline };
  TdsStreamError(Kind k, const std::string& text) : std::runtime_error(text), kind(k) {}
  Kind kind;
};

class TdsByteSource {
 public:
  virtual ~TdsByteSource() = default;
  // Appends the next bytes of the reply to `out`; false when there are none.
  virtual bool read_more(std::string& out) = 0;
};

// Data type bytes (MS-TDS 2.2.5.4).
namespace tds_type {
inline constexpr std::uint8_t null_type = 0x1F, int1 = 0x30, bit = 0x32, int2 = 0x34, int4 = 0x38,
                              datetim4 = 0x3A, flt4 = 0x3B, money = 0x3C, datetime = 0x3D,
                              flt8 = 0x3E, money4 = 0x7A, int8 = 0x7F, guid = 0x24, intn = 0x26,
                              decimal = 0x37, numeric = 0x3F, bitn = 0x68, decimaln = 0x6A,
                              numericn = 0x6C, fltn = 0x6D, moneyn = 0x6E, datetimn = 0x6F,
                              daten = 0x28, timen = 0x29, datetime2n = 0x2A, datetimeoffsetn = 0x2B,
                              char_ = 0x2F, varchar = 0x27, binary = 0x2D, varbinary = 0x25,
                              bigvarbin = 0xA5, bigvarchr = 0xA7, bigbinary = 0xAD, bigchar = 0xAF,
                              nvarchar = 0xE7, nchar = 0xEF, xml = 0xF1, udt = 0xF0, text = 0x23,
                              image = 0x22, ntext = 0x63, ssvariant = 0x62;
}  // namespace tds_type

// A column's TYPE_INFO.
struct TdsTypeInfo {
  std::uint8_t type = 0;
  std::uint32_t size = 0;  // the declared length in bytes; 0xFFFF for (max)
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
  TdsCollation collation;
  bool plp = false;  // values are partially length-prefixed
  // From the column's metadata: its flags (nullable, updatable, identity,
  // computed ...) and user type (80: timestamp).
  std::uint16_t flags = 0;
  std::uint32_t user_type = 0;
};

// The MS-TDS name of a type byte less its "TYPE" ending ("Int4", "Intn",
// "NVarchar", "SSVariant", ...); "Unknown" for a byte that names none.
std::string_view tds_type_word(std::uint8_t type);

class TdsTokenReader {
 public:
  enum class Event { columns, row, done };

  explicit TdsTokenReader(TdsByteSource& source) : source_(&source) {}

  // Reads tokens up to the next column description, row or DONE.
  Event next();

  const std::vector<TdsColumn>& columns() const { return columns_; }
  const std::vector<TdsTypeInfo>& types() const { return types_; }
  const std::vector<TdsValue>& row() const { return row_; }
  // The type word of each cell of the row: its column's, or for a
  // sql_variant cell its base type's ("" when the cell is NULL).
  const std::vector<std::string_view>& cell_types() const { return cell_types_; }

  // The last DONE, DONEPROC or DONEINPROC.
  std::uint16_t done_status() const { return done_status_; }
  bool done_is_final() const { return done_final_; }
  // The row count of the last DONE that carried one (its count bit set)
  // since reset_count; none when no DONE did.
  std::optional<std::uint64_t> last_count() const { return last_count_; }
  void reset_count() { last_count_.reset(); }

  // ERROR tokens since the last take, as their messages.
  std::vector<std::string> take_errors() { return std::move(errors_); }
  bool has_errors() const { return !errors_.empty(); }

  bool login_acknowledged() const { return login_ack_; }
  std::uint32_t tds_version() const { return tds_version_; }
  std::uint64_t transaction_descriptor() const { return transaction_; }
  // The packet size the server set, 0 when it set none.
  std::uint32_t packet_size() const { return packet_size_; }

  // Drops buffered bytes (after the source was switched to a new reply).
  void discard_buffer() {
    buf_.clear();
    pos_ = 0;
  }

 private:
  void need(std::size_t n);
  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::uint64_t u64();
  std::string take(std::size_t n);
  void skip(std::size_t n);
  std::string b_varchar();
  std::string us_varchar();

  void read_colmetadata();
  TdsTypeInfo read_type_info();
  void read_row(bool nbc);
  TdsValue read_value(const TdsTypeInfo& t, std::string_view& cell_type);
  std::string read_plp(bool& is_null);
  TdsValue read_variant(std::string_view& cell_type);
  void read_message(bool error);
  void read_envchange();
  void read_loginack();
  void read_featureextack();

  TdsByteSource* source_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::vector<TdsColumn> columns_;
  std::vector<TdsTypeInfo> types_;
  std::vector<TdsValue> row_;
  std::vector<std::string_view> cell_types_;
  std::vector<std::string> errors_;
  TdsCollation default_collation_{0x00D00409, 52};  // SQL_Latin1_General_CP1_CI_AS
  std::uint16_t done_status_ = 0;
  bool done_final_ = false;
  std::optional<std::uint64_t> last_count_;
  bool login_ack_ = false;
  std::uint32_t tds_version_ = 0;
  std::uint64_t transaction_ = 0;
  std::uint32_t packet_size_ = 0;
};

// Decodes the value bytes of a non-NULL cell of a fixed-width or length-
// prefixed type (prefix already removed); sql_variant base values too.
TdsValue decode_tds_value(const TdsTypeInfo& type, std::string_view data);

inline constexpr std::uint16_t tds_done_more = 0x0001;
inline constexpr std::uint16_t tds_done_error = 0x0002;
inline constexpr std::uint16_t tds_done_count = 0x0010;
inline constexpr std::uint16_t tds_done_attention = 0x0020;

}  // namespace dv::db
