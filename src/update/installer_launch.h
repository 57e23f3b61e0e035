// How a downloaded installer is started: its kind from the file name in its
// address, the file name it is saved under, and the program, arguments and
// parameter text of the Windows start in passive mode:
//   MSI:  {SYSTEMROOT}\System32\msiexec.exe (or "msiexec.exe" when SYSTEMROOT
//         is unset) /i <package> /passive /promptrestart AUTOLAUNCHAPP=True
//         LAUNCHAPPARGS="<current arguments>"
//   NSIS: <setup program> /P /R /UPDATE /ARGS <current arguments>
// `arguments` are the separate words (for a start without a shell),
// `parameters` the same words joined by single spaces with the Windows
// command-line quoting. Pure functions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace dv::update {

enum class InstallerKind { msi, nsis };

// ".msi" is an MSI package, ".exe" an NSIS setup program (any letter case).
// Fails with "unsupported installer type: {file name}".
Result<InstallerKind> installer_kind(std::string_view file_name);

// The last path segment of the address, with every byte outside
// [A-Za-z0-9._-] replaced by "_"; "installer" when nothing usable is left.
std::string installer_file_name(std::string_view url);

// One argument quoted for a Windows command line (as CommandLineToArgvW reads it).
std::string quote_windows_argument(std::string_view arg);

struct InstallerLaunch {
  std::string program;
  std::vector<std::string> arguments;
  std::string parameters;
};

InstallerLaunch build_windows_installer_launch(InstallerKind kind, std::string_view installer_path,
                                               std::optional<std::string_view> system_root,
                                               std::span<const std::string> current_arguments);

}  // namespace dv::update
