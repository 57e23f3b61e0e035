/*
 * Handlers for the five configuration commands, each registered as quick so it runs on the
 * dispatcher's calling thread. Every handler finds the user configuration directory through the
 * context's paths. Failures are answered as error results rather than thrown. The two open
 * commands hand a path to start_detached and return null once the opener has started, not when it
 * finishes.
 */
#include "shell/config_commands.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "appconfig/config_file.h"
#include "shell/process_launch.h"

namespace dv::shell {
namespace {

// Answers the whole loaded configuration as JSON; a load error is passed through unchanged.
CommandResult load_config(const json::Value&, CommandContext& ctx) {
  auto cfg = config::load_config(ctx.paths());
  if (!cfg) return cfg.take_error();
  return JsonText::of(*cfg);
}

// The configuration is decoded from the arguments, under this command's name, before anything is
// written, so a malformed argument leaves the file untouched.
CommandResult save_config(const json::Value& args, CommandContext& ctx) {
  auto cfg = extract_app_config_arg(args, ctx.command());
  if (!cfg) return cfg.take_error();
  auto saved = config::save_config(ctx.paths(), *cfg);
  if (!saved) return saved.take_error();
  return nullptr;
}

CommandResult get_config_path(const json::Value&, CommandContext& ctx) {
  auto dir = ctx.paths().user_config_dir();
  if (!dir) return fail_step("Failed to get app config directory", dir.error());
  return JsonText::of(config::path_text(*dir / config::config_file_name));
}

CommandResult open_config_folder(const json::Value&, CommandContext& ctx) {
  auto dir = ctx.paths().user_config_dir();
  if (!dir) return fail_step("Failed to get app config directory", dir.error());
  std::error_code ec;
  // Creating the directory first means the opener always gets an existing folder, even before any
  // configuration has been saved.
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail_step("Failed to create config directory", ec.message());
  if (auto st = start_detached(opener_program, {config::path_text(*dir)}); !st)
    return fail_step("Failed to open folder", st.error());
  return nullptr;
}

CommandResult open_config_file(const json::Value&, CommandContext& ctx) {
  auto dir = ctx.paths().user_config_dir();
  if (!dir) return fail_step("Failed to get app config directory", dir.error());
  auto file = *dir / config::config_file_name;
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0) {
    auto cfg = config::load_config(ctx.paths());
    if (!cfg) return cfg.take_error();
    return fail("Failed to open file: " + config::quoted_path(file) + " does not exist");
  }
  if (auto started = start_detached(opener_program, {config::path_text(file)}); !started)
    return fail_step("Failed to open file", started.error());
  return nullptr;
}

}  // namespace

void register_config_commands(CommandRegistry& registry) {
  registry.add_quick("load_config", load_config);
  registry.add_quick("save_config", save_config);
  registry.add_quick("get_config_path", get_config_path);
  registry.add_quick("open_config_folder", open_config_folder);
  registry.add_quick("open_config_file", open_config_file);
}

}  // namespace dv::shell
