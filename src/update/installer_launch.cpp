/*
 * Derives how to run a downloaded installer: installer_kind picks MSI or NSIS from the extension,
 * installer_file_name makes a local file name from the URL path, and
 * build_windows_installer_launch assembles program, argument words and one command-line text,
 * using quote_windows_argument for every word that needs quoting.
 */
#include "update/installer_launch.h"

namespace dv::update {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out.push_back(' ');
    out.append(w);
  }
  return out;
}

}  // namespace

Result<InstallerKind> installer_kind(std::string_view file_name) {
  std::string name = lower(file_name);
  if (name.ends_with(".msi")) return InstallerKind::msi;
  if (name.ends_with(".exe")) return InstallerKind::nsis;
  return fail("unsupported installer type: " + std::string(file_name));
}

std::string installer_file_name(std::string_view url) {
  auto end = url.find_first_of("?#");
  std::string_view path = url.substr(0, end);
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    path.remove_prefix(scheme + 3);
    auto slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole text is the
  // segment.
  std::string_view segment = path.substr(path.find_last_of('/') + 1);
  std::string name;
  for (char c : segment) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '.' || c == '_' || c == '-';
    name.push_back(plain ? c : '_');
  }
  if (name.empty() || name == "." || name == "..") return "installer";
  return name;
}

std::string quote_windows_argument(std::string_view arg) {
  // A non-empty word without blanks or quotes passes unchanged; an empty one becomes "".
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless they precede a quotation mark.
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

InstallerLaunch build_windows_installer_launch(InstallerKind kind, std::string_view installer_path,
                                               std::optional<std::string_view> system_root,
                                               std::span<const std::string> current_arguments) {
  InstallerLaunch launch;
  std::vector<std::string> quoted;  // the same words as `arguments`, quoted
  if (kind == InstallerKind::msi) {
    launch.program =
        system_root ? std::string(*system_root) + "\\System32\\msiexec.exe" : "msiexec.exe";
    std::string app_args;
    for (const auto& a : current_arguments) {
      if (!app_args.empty()) app_args.push_back(' ');
      app_args.append(quote_windows_argument(a));
    }
    // Inside an MSI property value a quotation mark is written twice.
    std::string property = "LAUNCHAPPARGS=\"";
    for (char c : app_args) {
      if (c == '"') property.push_back('"');
      property.push_back(c);
    }
    property.push_back('"');
    launch.arguments = {
        "/i",    std::string(installer_path), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
        property};
    // The property word is taken as built, without further quoting, in both lists.
    quoted = {"/i",
              quote_windows_argument(installer_path),
              "/passive",
              "/promptrestart",
              "AUTOLAUNCHAPP=True",
              property};
  } else {
    // The NSIS setup program is itself the program started, and the current arguments follow /ARGS
    // as separate words.
    launch.program = std::string(installer_path);
    launch.arguments = {"/P", "/R", "/UPDATE", "/ARGS"};
    quoted = launch.arguments;
    for (const auto& a : current_arguments) {
      launch.arguments.push_back(a);
      quoted.push_back(quote_windows_argument(a));
    }
  }
  launch.parameters = join(quoted);
  return launch;
}

}  // namespace dv::update
