/*
 * Builds the user's folder set from GLib: the XDG special folders, each with a fallback under
 * home, plus data and cache folders named by the identifier.
 */
#include "window/standard_folders.h"

#include <glib.h>

namespace dv::window {
namespace {

std::filesystem::path special_dir(GUserDirectory which, const std::filesystem::path& fallback) {
  const char* dir = g_get_user_special_dir(which);
  // A null or empty answer from GLib falls back to the given path, so every folder field always
  // holds a path.
  if (dir != nullptr && *dir != '\0') return std::filesystem::path(dir);
  return fallback;
}

}  // namespace

app::StandardFolders resolve_standard_folders(std::string_view identifier) {
  app::StandardFolders f;
  f.home = g_get_home_dir();
  f.documents = special_dir(G_USER_DIRECTORY_DOCUMENTS, f.home / "Documents");
  f.desktop = special_dir(G_USER_DIRECTORY_DESKTOP, f.home / "Desktop");
  f.downloads = special_dir(G_USER_DIRECTORY_DOWNLOAD, f.home / "Downloads");
  // The data folder is the XDG data folder joined with the identifier, and web storage sits one
  // level below it; the cache goes under the cache folder instead.
  f.app_data = std::filesystem::path(g_get_user_data_dir()) / std::string(identifier);
  f.web_storage = f.app_data / "webview";
  return f;
}

std::filesystem::path web_cache_folder(std::string_view identifier) {
  return std::filesystem::path(g_get_user_cache_dir()) / std::string(identifier) / "webview";
}

}  // namespace dv::window
