// The desktop program's start-up, shared by the program and its test
// build: plug-ins registered in order (file system, dialog, HTTP, opener,
// updater), the command dispatcher installed, the application context
// built on a thread of its own with an 8 MiB stack, then the window "main"
// created from the context and the message loop run on this thread.
//
// Exit codes: 0 when the window is closed; 101 when start-up fails, with
// one line on standard error: "unable to create thread with 8MiB stack:
// {cause}", "the generated application context panicked during creation:
// {cause}", or "error while running the application: {cause}" (no
// display, the asset port taken, ...). The process ends without running
// further program code, as tasks may still be running.
//
// The environment variable DAVEVOZORAR_TEST_FAIL_CONTEXT (any non-empty
// value) makes the context builder fail, and DAVEVOZORAR_TEST_ASSET_PORT
// replaces the fixed port of the page origin (0: any free port); both
// exist for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "assets/asset_table.h"
#include "command/command_registry.h"

namespace dv::window {

// The page origin's port: fixed, because the page's local storage belongs
// to the origin, port included.
inline constexpr std::uint16_t asset_port = 28741;

struct DesktopOptions {
  const assets::AssetTable* assets = nullptr;
  // The page the window opens instead of its own ("index.html"); test build.
  std::string start_page;
  // Further commands for the test build's pages.
  std::function<void(CommandRegistry&)> extra_commands;
};

[[noreturn]] void run_desktop(const DesktopOptions& options);

}  // namespace dv::window
