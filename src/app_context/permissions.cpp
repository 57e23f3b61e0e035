#include "app_context/permissions.h"

#include <system_error>

namespace dv::app {
namespace fs = std::filesystem;
namespace {

bool grant_matches(const Grant& g, std::string_view operation) {
  if (g.operation == operation) return true;
  // "plugin:menu|*" covers every operation of the group.
  if (g.operation.size() >= 2 && g.operation.compare(g.operation.size() - 2, 2, "|*") == 0) {
    std::string_view group(g.operation.data(), g.operation.size() - 1);  // keeps the "|"
    return operation.size() > group.size() && operation.substr(0, group.size()) == group;
  }
  return false;
}

const fs::path& folder(const StandardFolders& f, FsBase base) {
  switch (base) {
    case FsBase::home: return f.home;
    case FsBase::documents: return f.documents;
    case FsBase::desktop: return f.desktop;
    case FsBase::downloads: return f.downloads;
    case FsBase::app_data: return f.app_data;
    case FsBase::web_storage: return f.web_storage;
  }
  return f.home;
}

// The path with "..", "." and symbolic links of its existing part resolved.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  if (ec) out = p.lexically_normal();
  // weakly_canonical keeps a trailing separator; compare components only.
  if (!out.empty() && !out.has_filename()) out = out.parent_path();
  return out;
}

// The components of `p` below `base`, or false when `p` is not below it.
bool components_below(const fs::path& base, const fs::path& p, std::vector<std::string>& out) {
  out.clear();
  auto b = base.begin(), i = p.begin();
  for (; b != base.end(); ++b, ++i) {
    if (b->empty()) continue;
    if (i == p.end() || *i != *b) return false;
  }
  for (; i != p.end(); ++i)
    if (!i->empty()) out.push_back(i->string());
  return true;
}

bool pattern_matches(const FsPattern& pat, const fs::path& base, const fs::path& p,
                     bool match_dot_files) {
  if (base.empty()) return false;
  std::vector<std::string> rest;
  if (!components_below(base, p, rest)) return false;
  auto wildcard_ok = [&](const std::string& name) { return match_dot_files || name[0] != '.'; };
  switch (pat.kind) {
    case FsPattern::Kind::one_level:
      return rest.size() == 1 && wildcard_ok(rest[0]);
    case FsPattern::Kind::below_prefixed_folder:
      if (rest.size() < 2 || rest[0].rfind(pat.folder_prefix, 0) != 0) return false;
      for (std::size_t k = 1; k < rest.size(); ++k)
        if (!wildcard_ok(rest[k])) return false;
      return true;
    case FsPattern::Kind::subtree:
      return true;
  }
  return false;
}

bool any_matches(const std::vector<FsPattern>& patterns, const StandardFolders& folders,
                 const fs::path& p, bool match_dot_files) {
  for (const auto& pat : patterns)
    if (pattern_matches(pat, resolved(folder(folders, pat.base)), p, match_dot_files)) return true;
  return false;
}

}  // namespace

Status check_grant(const GrantTable& table, std::string_view operation, const PageCaller& caller) {
  for (const auto& g : table.grants) {
    if (!grant_matches(g, operation)) continue;
    if (g.window != caller.window) continue;
    if (g.local_origin_only && !caller.local_origin) continue;
    return ok();
  }
  return fail(std::string(operation) + " not allowed");
}

Status check_fs_path(const FsScopePatterns& scope, const StandardFolders& folders,
                     const fs::path& path, FsAccess access) {
  if (!path.is_absolute()) return fail("path must be absolute: " + path.string());
  fs::path p = resolved(path);
  if (any_matches(scope.deny, folders, p, true))
    return fail("path not allowed by the file-system scope: " + path.string());
  if (access == FsAccess::write) {
    if (!any_matches(scope.write, folders, p, scope.match_dot_files))
      return fail("writing outside the application's data folder is not allowed: " +
                  path.string());
    return ok();
  }
  if (!any_matches(scope.read, folders, p, scope.match_dot_files))
    return fail("path not allowed by the file-system scope: " + path.string());
  return ok();
}

GrantTable shipped_grants(std::string_view window) {
  static const char* const operations[] = {
      // Application queries.
      "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|version",
      "plugin:app|shell_version",
      // Events.
      "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
      // Whole groups.
      "plugin:image|*", "plugin:menu|*", "plugin:path|*", "plugin:resources|*", "plugin:tray|*",
      // Web views: queries and the developer tools.
      "plugin:webview|get_all_webviews", "plugin:webview|webview_position",
      "plugin:webview|webview_size", "plugin:webview|toggle_devtools",
      // Windows: queries and toggling the maximized state only.
      "plugin:window|get_all_windows", "plugin:window|available_monitors",
      "plugin:window|current_monitor", "plugin:window|primary_monitor",
      "plugin:window|monitor_from_point", "plugin:window|cursor_position",
      "plugin:window|inner_position", "plugin:window|outer_position", "plugin:window|inner_size",
      "plugin:window|outer_size", "plugin:window|scale_factor", "plugin:window|theme",
      "plugin:window|title", "plugin:window|is_always_on_top", "plugin:window|is_closable",
      "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
      "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
      "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
      "plugin:window|is_visible", "plugin:window|toggle_maximize",
      // Dialogs.
      "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|open",
      "plugin:dialog|save",
      // File system, within the scope.
      "plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|open", "plugin:fs|read_dir",
      "plugin:fs|read_file", "plugin:fs|read_text_file", "plugin:fs|read_text_file_lines",
      "plugin:fs|read_text_file_lines_next", "plugin:fs|write", "plugin:fs|write_file",
      // Updater: check, and download and install in one step.
      "plugin:updater|check", "plugin:updater|download_and_install",
      // No operation of the HTTP or the opener plug-in is granted.
  };
  GrantTable table;
  for (const char* op : operations) table.grants.push_back(Grant{op, std::string(window), true});
  return table;
}

FsScopePatterns shipped_fs_scope(bool match_dot_files) {
  using K = FsPattern::Kind;
  FsScopePatterns scope;
  scope.read = {
      {FsBase::documents, K::one_level, ""},
      {FsBase::desktop, K::one_level, ""},
      {FsBase::downloads, K::one_level, ""},
      {FsBase::home, K::one_level, ""},
      {FsBase::home, K::below_prefixed_folder, "OneDrive"},
      {FsBase::app_data, K::subtree, ""},
  };
  // The page makes no file-system write of its own; a write anywhere in the
  // home folder (dot-files included) would let it plant start-up scripts, so
  // writes stay inside the application's own data folder.
  scope.write = {{FsBase::app_data, K::subtree, ""}};
  // Reading the web view's storage would bypass what the page may see of
  // its own cookies.
  scope.deny = {{FsBase::web_storage, K::subtree, ""}};
  scope.match_dot_files = match_dot_files;
  return scope;
}

}  // namespace dv::app
