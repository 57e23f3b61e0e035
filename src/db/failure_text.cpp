/*
 * Builds the user-facing connection failure texts from the description's host, port, database and
 * user, each stamped with the current time. clean_error trims a client library's message before it
 * goes into those texts.
 */
#include "db/failure_text.h"

#include "model/timestamp.h"

namespace dv::db {

// For host "db", port 5432, database "sales" and user "u" this gives "db:5432 db='sales'
// user='u'".
std::string target_text(const DatabaseConfig& c) {
  return c.host + ":" + std::to_string(c.port) + " db='" + c.database + "' user='" + c.username +
         "'";
}

std::string connection_failed_text(const DatabaseConfig& c, std::string_view error) {
  return "Connection failed to " + target_text(c) + " at " + rfc3339_now() + ": " +
         std::string(error);
}

std::string connection_timeout_text(const DatabaseConfig& c) {
  return "Connection timeout to " + target_text(c) + " at " + rfc3339_now();
}

std::string query_failed_to_text(const DatabaseConfig& c, std::string_view error) {
  return "Query failed to " + target_text(c) + " at " + rfc3339_now() + ": " + std::string(error);
}

std::string clean_error(std::string_view message) {
  // Only trailing CR, LF, space and tab are removed; leading and inner whitespace stay, and an
  // all-whitespace message becomes empty.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '\t')) {
    message.remove_suffix(1);
  }
  return std::string(message);
}

}  // namespace dv::db
