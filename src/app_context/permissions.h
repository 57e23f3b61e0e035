// What the page may call of the shell's and the plug-ins' own operations,
// and which files their file-system operations may touch.
//
// Operations are named "plugin:<group>|<operation>" ("plugin:dialog|open",
// "plugin:http|fetch"). A grant names one operation, or every operation of
// a group ("plugin:menu|*"), for one window and for the application's own
// pages only. The program's own commands are not subject to this table.
//
// check_grant refuses with "{operation} not allowed" whatever is not
// granted to that window and origin. check_fs_path decides a file-system
// path: reads are allowed by the scope's read patterns, writes only below
// the application's own data folder; its web-view storage is out of reach
// for both. Paths are judged after resolving "..", "." and symbolic links,
// so no link leads out of the scope. Pure functions over immutable tables;
// thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dv::app {

struct Grant {
  std::string operation;  // exact name, or "plugin:<group>|*"
  std::string window;     // the window label the grant is for
  bool local_origin_only = true;
};

struct GrantTable {
  std::vector<Grant> grants;
};

struct PageCaller {
  std::string window;  // label of the calling window
  bool local_origin = false;  // the call came from one of the application's own pages
};

Status check_grant(const GrantTable& table, std::string_view operation, const PageCaller& caller);

// The folders the file-system scope is written against, as the platform
// names them for the current user.
struct StandardFolders {
  std::filesystem::path home;
  std::filesystem::path documents;
  std::filesystem::path desktop;
  std::filesystem::path downloads;
  std::filesystem::path app_data;     // the application's own data folder
  std::filesystem::path web_storage;  // the web view's storage, inside app_data
};

enum class FsBase { home, documents, desktop, downloads, app_data, web_storage };

// One pattern of the scope: entries directly inside `base` (one_level);
// everything at any depth below a folder directly inside `base` whose name
// begins with `folder_prefix` (below_prefixed_folder); or `base` itself
// and everything below it (subtree).
struct FsPattern {
  enum class Kind { one_level, below_prefixed_folder, subtree };
  FsBase base;
  Kind kind;
  std::string folder_prefix;
};

struct FsScopePatterns {
  std::vector<FsPattern> read;
  std::vector<FsPattern> write;
  std::vector<FsPattern> deny;  // wins over both
  bool match_dot_files = false;
};

enum class FsAccess { read, write };

Status check_fs_path(const FsScopePatterns& scope, const StandardFolders& folders,
                     const std::filesystem::path& path, FsAccess access);

// The grant table and the file-system scope the program ships with.
GrantTable shipped_grants(std::string_view window);
FsScopePatterns shipped_fs_scope(bool match_dot_files);

}  // namespace dv::app
