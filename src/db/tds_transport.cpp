/*
 * Carries one SQL Server connection's byte stream: connect resolves the host and tries each
 * address with a non-blocking socket, and then read_packet, send_message and send_packet frame TDS
 * packets over it. Every wait is a poll bounded by the transport's deadline, and a failed wait
 * throws TdsStreamError. start_tls runs the TLS handshake through memory BIOs and carries each
 * flight inside PRELOGIN messages. It then sets tls_, so that fill and send_wire pass all later
 * bytes through SSL_read and SSL_write. Incoming bytes gather in in_, and in_pos_ marks how far
 * read_packet has taken them.
 */
#include "db/tds_transport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db/tds_tokens.h"

namespace dv::db {
namespace {

using Kind = TdsStreamError::Kind;
using AddrInfo = Handle<addrinfo, &freeaddrinfo>;

// Size of every stack buffer used for one recv, SSL_read or BIO_read, so a single call moves at
// most 16384 bytes.
constexpr std::size_t read_chunk_bytes = 16384;
// A packet's length field is 16 bits; servers keep to 32767 + header.
constexpr std::size_t max_packet_bytes = 65535;

// The system's words for an error, in lower case as the rest of the text.
std::string system_error_text(int err) {
  // Only the first letter is lowered, e.g. "Connection refused" becomes "connection refused".
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// Both helpers throw, so callers can use them as the last step of a failing branch.
[[noreturn]] void lost(const std::string& why) { throw TdsStreamError(Kind::lost, why); }
[[noreturn]] void expired() {
  throw TdsStreamError(Kind::deadline, std::string(connection_deadline_text));
}

// The TLS library's reasons in its own words ("sslv3 alert handshake
// failure"), without the codes around them.
std::string tls_error_text() {
  std::string out;
  // Drains the thread's whole OpenSSL error queue, so nothing from this failure is left for a
  // later call to report.
  while (unsigned long e = ERR_get_error()) {
    std::string reason;
    if (const char* r = ERR_reason_error_string(e)) {
      reason = r;
    } else {
      char buf[256];
      ERR_error_string_n(e, buf, sizeof buf);
      reason = buf;
    }
    // A reason that already appears in the text is skipped, so a queue holding the same reason
    // twice reads once.
    if (out.find(reason) != std::string::npos) continue;
    if (!out.empty()) out += "; ";
    out += reason;
  }
  return out.empty() ? std::string("no reason given") : out;
}

// Decides between a host name, which gets SNI and a name check, and an address, which gets an IP
// check.
bool is_ip_literal(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

// The why value starts as unreachable, so every failing return except the deadline one reports
// unreachable. An expired deadline on any address returns at once and does not try the remaining
// addresses.
Result<std::unique_ptr<TdsTransport>> TdsTransport::connect(const std::string& host,
                                                            std::uint16_t port,
                                                            const Deadline& deadline,
                                                            ConnectFailure& why) {
  why = ConnectFailure::unreachable;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
    return fail(std::string("could not resolve to any address"));
  }
  AddrInfo list{found};
  std::string last = "could not resolve to any address";
  for (addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    // A non-blocking socket makes connect return EINPROGRESS, so the wait can go through poll
    // under the deadline.
    int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      last = system_error_text(errno);
      continue;
    }
    // The transport owns fd before connect is tried, so its destructor closes the socket on any
    // return or continue that drops t.
    auto t = std::make_unique<TdsTransport>(fd);
    t->deadline_ = deadline;
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        int ready = wait_for_socket(fd, POLLOUT, deadline);
        if (ready == 0) {
          why = ConnectFailure::deadline;
          return fail(std::string(connection_deadline_text));
        }
        socklen_t len = sizeof err;
        // SO_ERROR holds the outcome of the pending connect, and 0 means connected; a failed poll
        // or getsockopt reports errno instead.
        if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
    if (err == 0) {
      why = ConnectFailure::none;
      return t;
    }
    last = system_error_text(err);
  }
  return fail(std::move(last));
}

Status TdsTransport::set_no_delay() {
  const int on = 1;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return fail(system_error_text(errno));
  }
  return ok();
}

// The SSL is freed before its context, and SSL_free also frees the two BIOs given to it by
// SSL_set_bio.
TdsTransport::~TdsTransport() {
  ssl_.reset();
  ctx_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void TdsTransport::send_raw(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error here instead of a SIGPIPE for
    // the process. Partial sends loop until every byte has gone out.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int ready = wait_for_socket(fd_, POLLOUT, deadline_);
      if (ready == 0) expired();
      if (ready < 0) lost(std::string("waiting to send: ") + std::strerror(errno));
      continue;
    }
    lost(std::string("sending to the server: ") + std::strerror(errno));
  }
}

// Returns after the first successful recv, appending at most one chunk. A zero-byte read means the
// peer closed the connection.
void TdsTransport::recv_raw(std::string& out) {
  char buf[read_chunk_bytes];
  while (true) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      return;
    }
    if (n == 0) lost("the server closed the connection");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      lost(std::string("reading from the server: ") + std::strerror(errno));
    }
    int ready = wait_for_socket(fd_, POLLIN, deadline_);
    if (ready == 0) expired();
    if (ready < 0) lost(std::string("waiting for the server: ") + std::strerror(errno));
  }
}

void TdsTransport::tls_failed(const char* what) {
  lost(std::string(what) + ": " + tls_error_text());
}

// Moves the ciphertext that OpenSSL left in the write memory BIO out to the socket. Nothing
// reaches the server until this runs.
void TdsTransport::flush_tls() {
  BIO* out = SSL_get_wbio(ssl_.get());
  char buf[read_chunk_bytes];
  while (BIO_ctrl_pending(out) > 0) {
    int n = BIO_read(out, buf, sizeof buf);
    if (n <= 0) break;
    send_raw(std::string_view(buf, static_cast<std::size_t>(n)));
  }
}

// Pointers into in_ must not be kept across a call, because the taken prefix is erased and in_pos_
// reset to 0.
void TdsTransport::fill() {
  // Taken bytes go, so that a long reply never piles up here.
  if (in_pos_ > 0) {
    in_.erase(0, in_pos_);
    in_pos_ = 0;
  }
  if (!tls_) {
    recv_raw(in_);
    return;
  }
  char buf[read_chunk_bytes];
  while (true) {
    // Clearing the queue first lets SSL_get_error judge this SSL_read alone.
    ERR_clear_error();
    int n = SSL_read(ssl_.get(), buf, sizeof buf);
    if (n > 0) {
      in_.append(buf, static_cast<std::size_t>(n));
      return;
    }
    switch (SSL_get_error(ssl_.get(), n)) {
      // OpenSSL needs more ciphertext. Pending output is sent first, so the server is not left
      // waiting for it, and then one raw chunk is fed to the read BIO and SSL_read is retried.
      case SSL_ERROR_WANT_READ: {
        flush_tls();
        std::string raw;
        recv_raw(raw);
        BIO_write(SSL_get_rbio(ssl_.get()), raw.data(), static_cast<int>(raw.size()));
        break;
      }
      // A close_notify from the server ends the session as lost; every other error goes to
      // tls_failed. Both throw, so no case falls through.
      case SSL_ERROR_ZERO_RETURN:
        lost("the server closed the encrypted session");
      default:
        tls_failed("the encrypted session failed");
    }
  }
}

// The header's bytes 2 and 3 hold the whole packet length in big-endian order, header included.
// For example 0x10 0x00 gives 4096, of which 4088 are payload.
void TdsTransport::read_packet(std::uint8_t& type, std::uint8_t& status, std::string& out) {
  while (in_.size() - in_pos_ < tds_packet::header_bytes) fill();
  const auto* h = reinterpret_cast<const unsigned char*>(in_.data() + in_pos_);
  type = h[0];
  status = h[1];
  const std::size_t length = static_cast<std::size_t>(h[2]) << 8 | h[3];
  // The length is checked before waiting for the body, so a value below 8 or above 65535 fails at
  // once.
  if (length < tds_packet::header_bytes || length > max_packet_bytes) {
    throw TdsStreamError(Kind::protocol,
                         "the server sent a packet of impossible length " + std::to_string(length));
  }
  while (in_.size() - in_pos_ < length) fill();
  out.append(in_, in_pos_ + tds_packet::header_bytes, length - tds_packet::header_bytes);
  // Any bytes past this packet stay in in_ for the next call.
  in_pos_ += length;
}

void TdsTransport::append_packet(std::string& wire, std::uint8_t type, std::uint8_t status,
                                 std::string_view payload) {
  const std::size_t length = payload.size() + tds_packet::header_bytes;
  // The counter is raised before use, so the first packet carries id 1.
  ++packet_id_;  // wraps at 256 as the field does
  // Header layout: type, status, 16-bit big-endian length, two zero bytes, packet id, then a zero
  // byte.
  const char header[8] = {static_cast<char>(type),
                          static_cast<char>(status),
                          static_cast<char>(length >> 8),
                          static_cast<char>(length & 0xFF),
                          0,
                          0,
                          static_cast<char>(packet_id_),
                          0};
  wire.append(header, sizeof header);
  wire.append(payload);
}

// Without TLS the bytes go straight to the socket. With TLS they are encrypted into the write BIO
// and then flushed.
void TdsTransport::send_wire(const std::string& wire) {
  if (!tls_) {
    send_raw(wire);
    return;
  }
  ERR_clear_error();
  // A memory BIO takes every byte at once.
  if (SSL_write(ssl_.get(), wire.data(), static_cast<int>(wire.size())) <= 0) {
    tls_failed("the encrypted session failed");
  }
  flush_tls();
}

void TdsTransport::send_message(std::uint8_t type, std::string_view payload,
                                std::size_t packet_size) {
  // For example, packet_size 4096 gives a room of 4088. A 10000-byte payload then goes as packets
  // of 4088, 4088 and 1824 bytes, and only the last carries status_eom.
  const std::size_t room = packet_size - tds_packet::header_bytes;
  std::string wire;
  // A login message holds the password: no copy of it outlives the send.
  struct Wipe {
    std::string& s;
    // Runs at scope exit, including when sending throws, and zeroes every byte of the framed copy.
    ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
  } wipe{wire};
  wire.reserve(payload.size() + (payload.size() / room + 1) * tds_packet::header_bytes);
  // A do-while, so an empty payload still goes out as one packet marked end of message.
  do {
    const std::size_t n = std::min(room, payload.size());
    const bool last = n == payload.size();
    append_packet(wire, type, last ? tds_packet::status_eom : 0, payload.substr(0, n));
    payload.remove_prefix(n);
  } while (!payload.empty());
  send_wire(wire);
}

void TdsTransport::send_packet(std::uint8_t type, std::uint8_t status, std::string_view payload) {
  std::string wire;
  wire.reserve(payload.size() + tds_packet::header_bytes);
  append_packet(wire, type, status, payload);
  send_wire(wire);
}

// Runs before tls_ is set, so read_packet and send_message here move raw PRELOGIN packets.
Status TdsTransport::start_tls(const std::string& host, const std::optional<std::string>& ca_file) {
  ctx_.reset(SSL_CTX_new(TLS_client_method()));
  if (!ctx_) return fail("cannot set up TLS: " + tls_error_text());
  // Minimum and maximum are both TLS 1.2, so no other version is negotiated.
  SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx_.get(), TLS1_2_VERSION);
  if (ca_file) {
    if (SSL_CTX_load_verify_locations(ctx_.get(), ca_file->c_str(), nullptr) != 1) {
      return fail("cannot load the root certificates: " + tls_error_text());
    }
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
  } else {
    // Without a CA file the peer's certificate is not verified at all.
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_NONE, nullptr);
  }
  ssl_.reset(SSL_new(ctx_.get()));
  if (!ssl_) return fail("cannot set up TLS: " + tls_error_text());
  BIO* rbio = BIO_new(BIO_s_mem());
  BIO* wbio = BIO_new(BIO_s_mem());
  if (rbio == nullptr || wbio == nullptr) {
    // The BIOs are not yet owned by the SSL here, so both are freed by hand.
    BIO_free(rbio);
    BIO_free(wbio);
    return fail("cannot set up TLS: out of memory");
  }
  // From here the SSL owns both BIOs and frees them with itself.
  SSL_set_bio(ssl_.get(), rbio, wbio);
  SSL_set_connect_state(ssl_.get());
  const bool ip = is_ip_literal(host);
  // SNI is sent only for a host name, never for an address literal.
  if (!ip) SSL_set_tlsext_host_name(ssl_.get(), host.c_str());
  if (ca_file) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_.get());
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    int set = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                 : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (set != 1) return fail("cannot check the server's name '" + host + "'");
  }
  try {
    while (true) {
      ERR_clear_error();
      // Each step may leave a flight in the write BIO. The flight is gathered whole and sent as
      // one PRELOGIN message in packets of 4096.
      const int r = SSL_do_handshake(ssl_.get());
      // Each flight goes out as one PRELOGIN message.
      std::string flight;
      BIO* out = SSL_get_wbio(ssl_.get());
      char buf[read_chunk_bytes];
      while (BIO_ctrl_pending(out) > 0) {
        int n = BIO_read(out, buf, sizeof buf);
        if (n <= 0) break;
        flight.append(buf, static_cast<std::size_t>(n));
      }
      if (!flight.empty()) send_message(tds_packet::prelogin, flight, 4096);
      if (r == 1) break;
      // Any state other than wanting input fails. A certificate verification result is preferred
      // over the library's error queue because it names the reason.
      if (SSL_get_error(ssl_.get(), r) != SSL_ERROR_WANT_READ) {
        long verify = SSL_get_verify_result(ssl_.get());
        if (verify != X509_V_OK) {
          return fail(std::string("certificate verify failed: ") +
                      X509_verify_cert_error_string(verify));
        }
        return fail(tls_error_text());
      }
      // The server's flight, in PRELOGIN packets up to end-of-message.
      std::string in;
      std::uint8_t type = 0, status = 0;
      do {
        // The server's flight may span several PRELOGIN packets; their payloads are joined until
        // end of message and then fed to OpenSSL in one write.
        read_packet(type, status, in);
      } while ((status & tds_packet::status_eom) == 0);
      BIO_write(SSL_get_rbio(ssl_.get()), in.data(), static_cast<int>(in.size()));
    }
  } catch (const TdsStreamError& e) {
    // Stream errors thrown while waiting, including deadline expiry, become this function's
    // failure status.
    return fail(std::string(e.what()));
  }
  // Bytes that came after the last handshake packet are already TLS.
  if (in_pos_ < in_.size()) {
    BIO_write(SSL_get_rbio(ssl_.get()), in_.data() + in_pos_,
              static_cast<int>(in_.size() - in_pos_));
  }
  // From here fill and send_wire route every byte through OpenSSL.
  in_.clear();
  in_pos_ = 0;
  tls_ = true;
  return ok();
}

}  // namespace dv::db
