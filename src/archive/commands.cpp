/*
 * Connects the create_dataset_archive command to the archiver. A config argument that cannot be
 * read returns its error; otherwise the ArchiveResult, failures included, is returned as JSON.
 */
#include "archive/commands.h"

#include "archive/dataset_archive.h"
#include "model/archive.h"

namespace dv::archive {
namespace {

CommandResult create_dataset_archive_command(const json::Value& args, CommandContext&) {
  auto config = extract_dataset_archive_config_arg(args);
  if (!config) return config.take_error();
  return JsonText::of(create_dataset_archive(*config));
}

}  // namespace

void register_archive_commands(CommandRegistry& registry) {
  registry.add_task("create_dataset_archive", create_dataset_archive_command);
}

}  // namespace dv::archive
