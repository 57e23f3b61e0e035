// The failure texts shared by every engine's connection recipe.
//
// Targets are named "{host}:{port} db='{database}' user='{username}'" from
// the description's fields even when a connection string named another
// target; moments are stamped with the RFC 3339 UTC time of the call.
// Pure apart from reading the clock; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "db/records.h"

namespace dv::db {

inline constexpr std::string_view unsupported_type_text = "Unsupported database type";
inline constexpr std::string_view connection_string_required_text = "Connection string is required";

std::string target_text(const DatabaseConfig& config);
// "Connection failed to {target} at {timestamp}: {error}"
std::string connection_failed_text(const DatabaseConfig& config, std::string_view error);
// "Connection timeout to {target} at {timestamp}"
std::string connection_timeout_text(const DatabaseConfig& config);
// "Query failed to {target} at {timestamp}: {error}"
std::string query_failed_to_text(const DatabaseConfig& config, std::string_view error);

// A client library's message without its trailing line breaks and spaces.
std::string clean_error(std::string_view message);

}  // namespace dv::db
