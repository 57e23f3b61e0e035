// The byte stream of one SQL Server connection: a TCP connection made
// within a deadline, TDS packets over it, and TLS whose handshake travels
// inside PRELOGIN packets before it covers the whole stream.
//
// TLS runs over OpenSSL memory BIOs, so that the handshake can be framed
// in packets and every wait is a poll() bounded by the deadline. TLS 1.2
// is the cap, as servers speaking TDS 7.x expect inside PRELOGIN. With a
// CA file the chain and the host name (or IP address) are verified; without
// one any certificate is accepted. Reads and writes throw TdsStreamError
// (lost, deadline or protocol); connect and start_tls return their failure.
// One owner, one thread; the socket closes when the transport is dropped.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/handle.h"
#include "core/result.h"
#include "db/connection.h"

namespace dv::db {

// TDS packet types (MS-TDS 2.2.3.1.1).
namespace tds_packet {
inline constexpr std::uint8_t sql_batch = 0x01, reply = 0x04, attention = 0x06, bulk_load = 0x07,
                              login7 = 0x10, prelogin = 0x12;
// End of message; "ignore this event" (only with end of message: the
// server drops the whole message).
inline constexpr std::uint8_t status_eom = 0x01, status_ignore = 0x02;
inline constexpr std::size_t header_bytes = 8;
}  // namespace tds_packet

class TdsTransport {
 public:
  enum class ConnectFailure { none, unreachable, deadline };

  // Resolves the host and tries its addresses in order; the last error
  // (the system's, in lower case: "connection refused") when all fail,
  // "could not resolve to any address" when there is none.
  static Result<std::unique_ptr<TdsTransport>> connect(const std::string& host, std::uint16_t port,
                                                       const Deadline& deadline,
                                                       ConnectFailure& why);
  explicit TdsTransport(int fd) : fd_(fd) {}  // takes the socket over
  ~TdsTransport();
  TdsTransport(const TdsTransport&) = delete;
  TdsTransport& operator=(const TdsTransport&) = delete;

  void set_deadline(const Deadline& d) { deadline_ = d; }
  // TCP_NODELAY on; fails with the system's error.
  Status set_no_delay();
  bool deadline_expired() const { return deadline_.expired(); }

  // The TLS handshake in PRELOGIN packets; on success TLS carries the rest.
  // Fails with the reason alone ("certificate verify failed: self-signed
  // certificate", the TLS library's error, a lost connection;
  // connection_deadline_text on expiry).
  Status start_tls(const std::string& host, const std::optional<std::string>& ca_file);

  // Sends one message as packets of at most `packet_size` bytes.
  void send_message(std::uint8_t type, std::string_view payload, std::size_t packet_size);
  // Sends one packet of a message sent piece by piece; `status` holds
  // status_eom on its last packet.
  void send_packet(std::uint8_t type, std::uint8_t status, std::string_view payload);
  // Reads one packet: its type and status, its payload appended to `out`.
  void read_packet(std::uint8_t& type, std::uint8_t& status, std::string& out);

 private:
  void send_raw(std::string_view bytes);
  void append_packet(std::string& wire, std::uint8_t type, std::uint8_t status,
                     std::string_view payload);
  void send_wire(const std::string& wire);
  void recv_raw(std::string& out);
  void fill();  // more stream bytes into in_
  void flush_tls();
  [[noreturn]] void tls_failed(const char* what);

  int fd_ = -1;
  Deadline deadline_;
  std::string in_;  // stream bytes not yet taken
  std::size_t in_pos_ = 0;
  Handle<SSL_CTX, &SSL_CTX_free> ctx_;
  Handle<SSL, &SSL_free> ssl_;
  bool tls_ = false;
  std::uint8_t packet_id_ = 0;
};

}  // namespace dv::db
