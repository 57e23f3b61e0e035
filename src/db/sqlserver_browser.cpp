/*
 * Finds the TCP port of a named SQL Server instance by asking the SQL Server Browser over UDP.
 * lookup_instance_port resolves the host and sends one request to the first resolved address. It
 * then waits for a datagram from that same address, within the Browser wait or the caller's
 * deadline, whichever ends sooner. parse_browser_reply checks the reply's type byte and length and
 * reads the asked-for instance's record to get its port. The socket and the address list are
 * released by their holders on each return.
 */
#include "db/sqlserver_browser.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "core/handle.h"

namespace dv::db {
namespace {

// The request's type byte, sent first, and the type byte that a reply must start with.
constexpr unsigned char clnt_ucast_inst = 0x04;
constexpr unsigned char svr_resp = 0x05;

int close_fd(int fd) { return ::close(fd); }

// Owns a socket descriptor and closes it when it leaves scope; -1 means none, so a failed socket()
// call leaves nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close_fd(fd);
  }
};

using AddrInfo = Handle<addrinfo, &freeaddrinfo>;

// Case-insensitive for ASCII letters only; the four-iterator std::equal also returns false when
// the lengths differ.
bool same_ascii_nocase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// The numeric form of an address, used in failure texts; no reverse lookup is done, and "?" is
// returned when the address cannot be formatted.
std::string address_text(const sockaddr* sa, socklen_t len) {
  std::array<char, NI_MAXHOST> host{};
  if (::getnameinfo(sa, len, host.data(), host.size(), nullptr, 0, NI_NUMERICHOST) != 0) {
    return "?";
  }
  return host.data();
}

// Only the address is compared, not the port, so a reply from another source port of the same host
// is accepted; families other than IPv4 and IPv6 never match.
bool same_address(const sockaddr_storage& a, const sockaddr* b) {
  if (a.ss_family != b->sa_family) return false;
  if (a.ss_family == AF_INET) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in&>(a).sin_addr,
                       &reinterpret_cast<const sockaddr_in*>(b)->sin_addr, sizeof(in_addr)) == 0;
  }
  if (a.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
  }
  return false;
}

}  // namespace

// The reply is the type byte, a little-endian 16-bit length, then that many bytes of text; bytes
// past the stated length are ignored.
Result<std::uint16_t> parse_browser_reply(std::string_view d, std::string_view instance) {
  if (d.size() < 3 || static_cast<unsigned char>(d[0]) != svr_resp) {
    return fail(std::string("the SQL Server Browser's reply is not a server response"));
  }
  std::size_t size = static_cast<unsigned char>(d[1]) | (static_cast<unsigned char>(d[2]) << 8);
  // Written as size > d.size() - 3 so the subtraction cannot wrap, because d.size() is at least 3
  // here.
  if (size > d.size() - 3) return fail(std::string("the SQL Server Browser's reply is cut short"));
  std::string_view data = d.substr(3, size);
  // Records of "key;value;" pairs, each record ended by an empty key.
  std::string_view name, tcp;
  bool has_tcp = false;
  // Example: "InstanceName;A;tcp;50123;;" reads name A and tcp 50123, then the empty key ends the
  // record; if A was asked for, the loop stops with tcp holding 50123.
  while (!data.empty()) {
    auto k = data.find(';');
    if (k == std::string_view::npos) break;
    std::string_view key = data.substr(0, k);
    data.remove_prefix(k + 1);
    if (key.empty()) {
      if (same_ascii_nocase(name, instance)) break;
      // This was another instance's record: its name and TCP flag are forgotten so its port cannot
      // be credited to the next record.
      name = {};
      has_tcp = false;
      continue;
    }
    auto v = data.find(';');
    std::string_view value = data.substr(0, v);
    data = v == std::string_view::npos ? std::string_view() : data.substr(v + 1);
    if (same_ascii_nocase(key, "InstanceName")) name = value;
    if (same_ascii_nocase(key, "tcp")) {
      tcp = value;
      has_tcp = true;
    }
  }
  // Also reached when the text ran out without a closing empty key; then the name of the last,
  // unterminated record decides.
  if (!same_ascii_nocase(name, instance)) {
    return fail("the SQL Server Browser's reply does not describe instance '" +
                std::string(instance) + "'");
  }
  if (!has_tcp) {
    return fail("instance '" + std::string(instance) + "' does not accept TCP connections");
  }
  unsigned port = 0;
  auto r = std::from_chars(tcp.data(), tcp.data() + tcp.size(), port);
  // The whole entry must be digits and a port from 1 to 65535, so "0", "1433x" or an empty value
  // all fail.
  if (r.ec != std::errc() || r.ptr != tcp.data() + tcp.size() || port == 0 || port > 65535) {
    return fail("the SQL Server Browser gave no usable TCP port for instance '" +
                std::string(instance) + "'");
  }
  return static_cast<std::uint16_t>(port);
}

Result<InstancePort> lookup_instance_port(const std::string& host, std::string_view instance,
                                          const Deadline& deadline, std::uint16_t browser_port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // Resolved as a datagram service on the Browser port, so the address it returns already carries
  // that port for sendto.
  int rc = ::getaddrinfo(host.c_str(), std::to_string(browser_port).c_str(), &hints, &found);
  AddrInfo list{found};
  if (rc != 0) return fail("could not resolve '" + host + "': " + ::gai_strerror(rc));
  if (!list) return fail(std::string("could not resolve to any address"));
  // Only the first address is used; the others in the list are never tried.
  const addrinfo* a = list.get();
  const std::string where = address_text(a->ai_addr, a->ai_addrlen);

  Fd sock{::socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (sock.fd < 0) return fail(std::string("cannot open a UDP socket: ") + std::strerror(errno));
  // The request is the type byte, the instance name, then a terminating zero byte.
  std::string request(1, static_cast<char>(clnt_ucast_inst));
  request.append(instance);
  request += '\0';
  if (::sendto(sock.fd, request.data(), request.size(), 0, a->ai_addr, a->ai_addrlen) < 0) {
    return fail("cannot ask the SQL Server Browser at " + where + ": " + std::strerror(errno));
  }
  Deadline wait = Deadline::after(std::chrono::milliseconds(sql_browser_wait_ms));
  bool limited_by_caller = false;
  // The caller's deadline replaces the one-second wait only when it is earlier; a deadline with no
  // time set never replaces it.
  if (deadline.at && *deadline.at < *wait.at) {
    wait = deadline;
    limited_by_caller = true;
  }
  std::vector<char> buf(65535);
  while (true) {
    int ready = wait_for_socket(sock.fd, POLLIN, wait);
    if (ready == 0) {
      if (limited_by_caller) return fail(std::string(connection_deadline_text));
      return fail("no answer from the SQL Server Browser at " + where + " for instance '" +
                  std::string(instance) + "' within 1 second");
    }
    if (ready < 0)
      return fail(std::string("cannot wait for the SQL Server Browser: ") + std::strerror(errno));
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    ssize_t n = ::recvfrom(sock.fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           &from_len);
    if (n < 0) {
      // An interrupted or empty read goes back to waiting with the same wait.
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail("no answer from the SQL Server Browser at " + where + ": " +
                  std::strerror(errno));
    }
    // A datagram from anywhere else is not the reply.
    if (!same_address(from, a->ai_addr)) continue;
    auto port =
        parse_browser_reply(std::string_view(buf.data(), static_cast<std::size_t>(n)), instance);
    if (!port) return fail(port.error() + " (SQL Server Browser at " + where + ")");
    return InstancePort{*port};
  }
}

}  // namespace dv::db
