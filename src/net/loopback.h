// Whether a URL's host names this machine's loopback interface: "localhost",
// 127.0.0.0/8 or ::1 (brackets allowed). Clients send tokens in the clear
// only to such hosts. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace dv::net {

bool is_loopback_host(std::string_view host);
std::string ascii_lower(std::string_view s);

}  // namespace dv::net
