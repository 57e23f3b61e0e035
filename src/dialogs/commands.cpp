/*
 * Turns each dialog command into one blocking round trip. A handler builds a DialogRequest from
 * its arguments, and run_dialog puts the sending end of a fresh answer channel into a one-shot
 * DialogCallback. It hands that callback to the application's dialog facility, if there is one,
 * and then waits on the receiving end. The received value has two layers: no message means the
 * channel closed unsent, which fails the command with the kind's error text. A message holding no
 * path replies JSON null, and a path replies its text.
 */
#include "dialogs/commands.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "appconfig/app_paths.h"
#include "dialogs/answer_channel.h"
#include "dialogs/dialog_facility.h"
#include "model/inspect.h"

namespace dv::dialogs {
namespace {

constexpr const char* file_error = "Failed to receive file dialog result";
constexpr const char* folder_error = "Failed to receive folder dialog result";

CommandResult run_dialog(const CommandContext& ctx, DialogKind kind, DialogRequest request,
                         const char* no_answer) {
  // The sender lives only inside the callback, so the callback's fate decides whether receive()
  // gets an answer or a closed channel.
  auto [sender, receiver] = make_answer_channel();
  DialogCallback callback([sender = std::move(sender)](DialogAnswer answer) mutable {
    sender.send(std::move(answer));
  });
  // Without a facility the callback goes out of scope unsent, which closes
  // the channel: the wait below then ends at once.
  if (DialogFacility* facility = ctx.app().dialogs())
    facility->start(kind, std::move(request), std::move(callback));
  else
    callback = DialogCallback();

  // Blocks with no time limit; it returns only once the callback has sent or has been destroyed.
  auto message = receiver.receive();
  if (!message) return fail(no_answer);
  // An answer with no path, as from a cancelled dialog, replies null and does not fail the
  // command.
  if (!*message) return JsonText();
  return JsonText(json::Value(config::path_text(**message)));
}

DialogRequest with_fixed_filters(std::vector<DialogFilter> filters) {
  DialogRequest request;
  request.filters = std::move(filters);
  return request;
}

CommandResult save_file_dialog(const json::Value& args, CommandContext& ctx) {
  auto default_path = ctx.arg<std::optional<std::string>>(args, "defaultPath");
  if (!default_path) return default_path.take_error();
  auto filters = ctx.arg<std::optional<std::vector<FileFilter>>>(args, "filters");
  if (!filters) return filters.take_error();
  DialogRequest request;
  request.file_name = std::move(*default_path);
  // filters is itself optional: when it is absent the request's list stays empty, and
  // offered_filters then offers "All Files".
  if (*filters)
    for (auto& f : **filters)
      request.filters.push_back(DialogFilter{std::move(f.name), std::move(f.extensions)});
  return run_dialog(ctx, DialogKind::save_file, std::move(request), file_error);
}

CommandResult open_file_dialog(const json::Value&, CommandContext& ctx) {
  return run_dialog(ctx, DialogKind::pick_file,
                    with_fixed_filters({{"CSV Files", {"csv"}}, {"All Files", {"*"}}}), file_error);
}

CommandResult open_excel_file_dialog(const json::Value&, CommandContext& ctx) {
  return run_dialog(ctx, DialogKind::pick_file,
                    with_fixed_filters({{"Excel Files", {"xlsx", "xls"}}, {"All Files", {"*"}}}),
                    file_error);
}

CommandResult select_folder_dialog(const json::Value& args, CommandContext& ctx) {
  auto default_path = ctx.arg<std::optional<std::string>>(args, "defaultPath");
  if (!default_path) return default_path.take_error();
  DialogRequest request;
  // Only a given defaultPath sets starting_folder; an empty one is set, but the request treats it
  // as none.
  if (*default_path) request.starting_folder = std::filesystem::path(**default_path);
  return run_dialog(ctx, DialogKind::pick_folder, std::move(request), folder_error);
}

}  // namespace

void register_dialog_commands(CommandRegistry& registry) {
  registry.add_task("select_folder_dialog", select_folder_dialog);
  registry.add_task("open_file_dialog", open_file_dialog);
  registry.add_task("save_file_dialog", save_file_dialog);
  registry.add_task("open_excel_file_dialog", open_excel_file_dialog);
}

}  // namespace dv::dialogs
