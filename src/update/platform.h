// The operating-system side of installing an update: saving the installer
// in a fresh private temporary folder, starting it without waiting for it,
// the program's own command-line arguments, and ending the process.
//
// On this platform an installer is started by executing the downloaded file
// itself (no shell) with the arguments built for the Windows start; its
// standard input and output are /dev/null, it runs in a session of its own
// and outlives this process. A start that fails reports why (for example an
// MSI package, which is not executable here). Thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "update/installer_launch.h"

namespace dv::update {

// Writes bytes to "<temp>/davevozorar-update-XXXXXX/<file_name>", owner-only
// and executable, and returns the file's path. Leaves nothing behind on failure.
Result<std::string> save_installer(std::string_view file_name, std::string_view bytes);

// Removes a file written by save_installer and its folder; errors ignored.
void discard_installer(const std::string& path);

// Starts the saved installer with the launch's arguments. Fails with
// "cannot start {path}: {reason}".
Status start_installer(const std::string& installer_path, const InstallerLaunch& launch);

// The arguments this process was started with, its program name left out.
std::vector<std::string> current_arguments();

// Flushes standard output and error and ends the process at once, without
// running destructors or exit handlers (other tasks may be mid-way).
[[noreturn]] void end_process(int code);

}  // namespace dv::update
