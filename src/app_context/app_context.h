// The application context: the one constant value holding the program's
// built-in configuration, made once at start-up and then only read, from
// any thread.
//
// It carries the identity, the single window "main" and its settings, the
// build settings, the icons, the content-security policy, the plug-in
// settings (updater endpoint and public key, file-system option), the
// page's grant table and file-system scope, and the embedded web assets
// (referenced in place, never copied). Nothing in it is read from disk.
//
// build_app_context() allocates every text and list afresh; it fails only
// as any allocation does (std::bad_alloc).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app_context/permissions.h"
#include "assets/asset_table.h"
#include "update/settings.h"

namespace dv::app {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

struct WindowSettings {
  std::string label;
  std::string page;  // an application page of the embedded assets
  std::string title;
  int width = 0;  // logical pixels, when not maximized
  int height = 0;
  bool centered = false;
  bool maximized = false;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = false;
  bool closable = false;
  bool focused = false;
  bool visible = false;
  bool decorated = false;
  bool shadow = false;
  bool accepts_dropped_files = false;
  bool link_previews = false;
  bool fullscreen = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool private_browsing = false;
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool scripts_enabled = false;
};

struct BuildSettings {
  std::string dev_url;       // used only when running against the development server
  std::string frontend_dist;  // relative to the application configuration directory
};

// 16 x 16 pixels, 8-bit RGBA, rows top to bottom.
struct WindowIcon {
  static constexpr int width = 16;
  static constexpr int height = 16;
  std::array<std::uint8_t, width * height * 4> rgba{};
};

struct FsPluginSettings {
  // Wildcards of the file-system scope also match names that begin with a dot.
  bool wildcards_match_dot_files = false;
};

struct PluginSettings {
  update::UpdaterSettings updater;
  FsPluginSettings fs;
  // The dialog plug-in has no settings.
};

struct PackageInfo {
  std::string product_name;
  std::string version;
};

struct AppContext {
  Identity identity;
  std::vector<WindowSettings> windows;
  BuildSettings build;
  std::vector<std::string> bundle_icons;
  WindowIcon window_icon;
  std::string security_policy;
  PluginSettings plugins;
  PackageInfo package;
  GrantTable grants;
  FsScopePatterns fs_scope;
  const assets::AssetTable* assets = nullptr;

  // The window with this label, or nullptr.
  const WindowSettings* window(std::string_view label) const;
};

AppContext build_app_context(const assets::AssetTable& assets);

// The content-security policy before the per-page script digests and style
// nonces are added.
std::string base_security_policy();

}  // namespace dv::app
