/*
 * Builds a status text: the number, a space and net::reason_phrase's phrase, or "<unknown status
 * code>" when that phrase is empty.
 */
#include <string>
#include <string_view>

#include "keys/http_exchange.h"
#include "net/http_status.h"

namespace dv::keys::detail {

std::string status_text(long status) {
  std::string_view phrase = net::reason_phrase(status);
  return std::to_string(status) + " " +
         std::string(phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

}  // namespace dv::keys::detail
