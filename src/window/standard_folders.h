// The current user's folders that the page's file-system scope is written
// against, as the platform names them (XDG user folders on Linux, each
// falling back to its usual name under the home folder), and the
// application's own data and cache folders named by its identifier.
#pragma once

#include <filesystem>
#include <string_view>

#include "app_context/permissions.h"

namespace dv::window {

app::StandardFolders resolve_standard_folders(std::string_view identifier);

// Where the web view keeps its cache (not part of the page's scope).
std::filesystem::path web_cache_folder(std::string_view identifier);

}  // namespace dv::window
