// The client organisation named by an identity token's groups.
//
// client_id_from_id_token reads only the payload of the JSON Web Token (the
// part between its first and second "."), as base64url, and looks at the
// "cognito:groups" array: the first name that ends in "-users" in lower
// case gives the lower-cased name without that ending, else the first that
// ends in "users" or "Users" gives the name without those five characters;
// a group that is not a string ends the search. Anything unreadable gives no
// client id. The signature is not checked here: the token only selects the
// "client-id" header, and the key service, which receives the token, checks
// both. Never fails; pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dv::keys {

std::optional<std::string> client_id_from_id_token(std::string_view token);

// The request's client id when present (also when empty), else the token's.
std::optional<std::string> resolve_client_id(const std::optional<std::string>& client_id,
                                             std::string_view id_token);

}  // namespace dv::keys
