/*
 * Decides whether a host name is loopback: "localhost", any IPv4 127.x.x.x address or the IPv6
 * loopback, case ignored.
 */
#include "net/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>

namespace dv::net {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_loopback_host(std::string_view name) {
  std::string host(name);
  // Drops URL brackets around an IPv6 literal, so "[::1]" parses.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  host = ascii_lower(host);
  if (host == "localhost") return true;
  in_addr v4{};
  // Converted to host order so the top byte is the first octet.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace dv::net
