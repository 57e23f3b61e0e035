// What a command handler runs with besides its arguments.
//
// AppHandle is the application handle the shell supplies to every
// handler: the folders "config.json" is found in, the event sink and the
// dialog facility (none in the headless host). It is
// made once at start-up and outlives every command. CommandContext adds
// the name of the command being run and a shortcut for decoding its
// declared arguments with the exact failure texts:
//
//   auto path = ctx.arg<std::string>(args, "filePath");
//   if (!path) return path.take_error();
//
// A context belongs to one command call; the AppHandle is shared and
// thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "appconfig/app_paths.h"
#include "command/event_sink.h"
#include "core/result.h"
#include "model/json/record.h"

namespace dv {

namespace dialogs {
class DialogFacility;
}

class AppHandle {
 public:
  AppHandle(config::AppPaths paths, EventSink& events,
            dialogs::DialogFacility* dialogs = nullptr)
      : paths_(std::move(paths)), events_(events), dialogs_(dialogs) {}

  const config::AppPaths& paths() const { return paths_; }
  EventSink& events() const { return events_; }
  // The desktop shell's dialog facility, or nullptr where there is none.
  dialogs::DialogFacility* dialogs() const { return dialogs_; }

 private:
  config::AppPaths paths_;
  EventSink& events_;
  dialogs::DialogFacility* dialogs_;
};

class CommandContext {
 public:
  CommandContext(std::string command, const AppHandle& app)
      : command_(std::move(command)), app_(app) {}

  const std::string& command() const { return command_; }
  const AppHandle& app() const { return app_; }
  const config::AppPaths& paths() const { return app_.paths(); }
  void emit(std::string_view event, JsonText payload) const {
    app_.events().emit(event, std::move(payload));
  }

  // Decodes one declared argument; T = std::optional<U> for an optional one.
  template <class T>
  Result<T> arg(const json::Value& args, std::string_view key) const {
    return json::extract_arg<T>(args, command_, key);
  }

 private:
  std::string command_;
  const AppHandle& app_;
};

}  // namespace dv
