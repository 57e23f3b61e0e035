/*
 * Builds the program's single built-in configuration value: identity, one window, build paths,
 * bundle icon paths, a 16 x 16 window icon drawn from a character map, the base content-security
 * policy, plug-in settings, package info, grants and file-system scope. Each part comes from a
 * local helper or a shipped default. build_app_context fills them in an order where later fields
 * read earlier ones. The asset table is stored by address only, so it must outlive the context.
 */
#include "app_context/app_context.h"

namespace dv::app {
namespace {

// The window icon: the favicon's blue rounded square with a white "D".
constexpr const char* icon_rows[WindowIcon::height] = {
    " ############## ",
    "################",
    "################",
    "###.......######",
    "###........#####",
    "###...####..####",
    "###...#####..###",
    "###...#####..###",
    "###...#####..###",
    "###...#####..###",
    "###...####..####",
    "###........#####",
    "###.......######",
    "################",
    "################",
    " ############## ",
};

WindowIcon make_window_icon() {
  WindowIcon icon;
  for (int y = 0; y < WindowIcon::height; ++y) {
    for (int x = 0; x < WindowIcon::width; ++x) {
      // Each pixel takes four bytes, row-major: x 2, y 1 gives offset (1 * 16 + 2) * 4 = 72.
      std::uint8_t* px = &icon.rgba[(y * WindowIcon::width + x) * 4];
      switch (icon_rows[y][x]) {
        case '#': px[0] = 0x3b, px[1] = 0x82, px[2] = 0xf6, px[3] = 0xff; break;
        case '.': px[0] = 0xff, px[1] = 0xff, px[2] = 0xff, px[3] = 0xff; break;
        // Any other character, here the spaces at the corners, keeps the zeroed rgba bytes, which
        // are fully transparent.
        default: break;  // transparent corner
      }
    }
  }
  return icon;
}

WindowSettings main_window() {
  WindowSettings w;
  // shipped_grants is asked for this same label, and window() finds the window by it.
  w.label = "main";
  w.page = "index.html";
  w.title = "Dave Vozorar";
  w.width = 1600;
  w.height = 900;
  w.centered = true;
  // Flags not set here keep their false defaults, e.g. fullscreen and private browsing.
  w.maximized = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.focused = w.visible = w.decorated = w.shadow = true;
  w.accepts_dropped_files = true;
  w.link_previews = true;
  w.scripts_enabled = true;
  return w;
}

}  // namespace

std::string base_security_policy() {
  // Directives are joined by a semicolon and a space, with no trailing separator.
  return "default-src 'self'; "
         "script-src 'self' 'unsafe-inline' https://*.amazoncognito.com; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: https:; "
         "font-src 'self' data:; "
         "connect-src 'self' ipc: http://ipc.localhost https://*.amazonaws.com "
         "https://*.amazoncognito.com https://*.amplifyapp.com https://*.cloudfront.net; "
         "frame-src 'none'; "
         "object-src 'none'; "
         "base-uri 'self'";
}

const WindowSettings* AppContext::window(std::string_view label) const {
  // A linear scan returns the first match; the pointer stays valid only while windows is not
  // changed.
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

AppContext build_app_context(const assets::AssetTable& assets) {
  AppContext ctx;
  ctx.identity = {"Mosswick VTQ Dave Vozorar", "2.14.0", "com.mosswickvtq.davevozorar"};
  ctx.windows.push_back(main_window());
  ctx.build = {"http://localhost:3003/", "../../nextjs-web-app/out"};
  ctx.bundle_icons = {"icons/16x16.png",   "icons/20x20.png",   "icons/24x24.png",
                      "icons/32x32.png",   "icons/40x40.png",   "icons/48x48.png",
                      "icons/64x64.png",   "icons/96x96.png",   "icons/128x128.png",
                      "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  ctx.window_icon = make_window_icon();
  ctx.security_policy = base_security_policy();
  ctx.plugins.updater = update::shipped_updater_settings();
  ctx.plugins.fs.wildcards_match_dot_files = true;
  // Copies the name and version from identity, so identity must be filled first.
  ctx.package = {ctx.identity.product_name, ctx.identity.version};
  ctx.grants = shipped_grants("main");
  // Reads the dot-file flag set just above; swapping these lines would build the scope with the
  // default false.
  ctx.fs_scope = shipped_fs_scope(ctx.plugins.fs.wildcards_match_dot_files);
  ctx.assets = &assets;
  return ctx;
}

}  // namespace dv::app
