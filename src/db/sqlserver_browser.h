// Named SQL Server instances: their TCP port from the SQL Server Browser.
//
// lookup_instance_port resolves the host and sends the SQL Server
// Resolution Protocol's single-instance request (CLNT_UCAST_INST: byte 4,
// the instance name) to UDP port `browser_port` of its first address, then
// waits at most one second, and never past the deadline, for the reply
// from that address; the reply's "tcp" entry is the port. No retries: a
// missing or unreadable reply fails at once. The texts name the address,
// never anything secret. Blocks the calling thread; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/connection.h"

namespace dv::db {

inline constexpr std::uint16_t sql_browser_port = 1434;
inline constexpr int sql_browser_wait_ms = 1000;

struct InstancePort {
  std::uint16_t port = 0;
};

// On the deadline passing first, fails with connection_deadline_text.
Result<InstancePort> lookup_instance_port(const std::string& host, std::string_view instance,
                                          const Deadline& deadline,
                                          std::uint16_t browser_port = sql_browser_port);

// The TCP port in a SVR_RESP datagram for `instance`, or why there is none.
Result<std::uint16_t> parse_browser_reply(std::string_view datagram, std::string_view instance);

}  // namespace dv::db
