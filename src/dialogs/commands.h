// The four dialog commands, added to the command table as tasks:
// save_file_dialog (defaultPath, filters), open_file_dialog,
// open_excel_file_dialog, select_folder_dialog (defaultPath).
//
// Each decodes its arguments (the first bad one fails the command with the
// argument error before any dialog opens), hands one request to the dialog
// facility of the application handle, then blocks its worker, with no
// time limit, until the dialog's callback has answered or been destroyed.
// Answer: the chosen path as UTF-8 text (invalid bytes as U+FFFD), null
// when no path was chosen, or "Failed to receive file dialog result"
// ("Failed to receive folder dialog result" for the folder dialog) when
// the dialog could not be posted, which is always the case where the
// handle has no facility (the headless host).
#pragma once

#include "command/command_registry.h"

namespace dv::dialogs {

void register_dialog_commands(CommandRegistry& registry);

}  // namespace dv::dialogs
