// The two folders "config.json" is looked for in: the application's
// resource folder (the bundled, read-only copy) and the per-user
// configuration folder (the copy save_config writes).
//
// The resource folder is fixed when the AppPaths is made (it may be
// unknown). The per-user folder is looked up on every call, from
// XDG_CONFIG_HOME when it names an absolute folder, else from the home
// folder's ".config", joined with the application identifier; it fails
// only when no home folder can be found. Immutable, thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace dv::config {

inline constexpr std::string_view app_identifier = "com.mosswickvtq.davevozorar";
inline constexpr std::string_view config_file_name = "config.json";

class AppPaths {
 public:
  explicit AppPaths(std::optional<std::filesystem::path> resource_dir,
                    std::string identifier = std::string(app_identifier))
      : resource_dir_(std::move(resource_dir)), identifier_(std::move(identifier)) {}

  const std::optional<std::filesystem::path>& resource_dir() const { return resource_dir_; }
  Result<std::filesystem::path> user_config_dir() const;
  // user_config_dir() joined with "config.json".
  Result<std::filesystem::path> user_config_file() const;

 private:
  std::optional<std::filesystem::path> resource_dir_;
  std::string identifier_;
};

// The folder holding the running executable, when it can be determined.
std::optional<std::filesystem::path> executable_dir();

// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& p);

// path_text in double quotes, each backslash and double quote inside it
// preceded by a backslash: the form the configuration messages show.
std::string quoted_path(const std::filesystem::path& p);

}  // namespace dv::config
