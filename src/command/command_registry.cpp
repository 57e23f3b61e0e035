#include "command/command_registry.h"

#include <stdexcept>

namespace dv {
namespace {

const char* runs_word(Runs r) { return r == Runs::quick ? "quick" : "task"; }

}  // namespace

void CommandRegistry::declare(std::string name, Runs runs, CommandHandler stand_in) {
  // A second declaration throws and leaves the first entry in place.
  if (entries_.contains(name)) throw std::logic_error("command declared twice: " + name);
  // The name is copied first because it is then moved into the Entry, and both the map key and
  // Entry::name need it.
  std::string key = name;
  entries_.emplace(std::move(key), Entry{std::move(name), runs, std::move(stand_in)});
}

void CommandRegistry::add_quick(std::string_view name, CommandHandler handler) {
  install(name, Runs::quick, std::move(handler));
}

void CommandRegistry::add_task(std::string_view name, CommandHandler handler) {
  install(name, Runs::task, std::move(handler));
}

void CommandRegistry::install(std::string_view name, Runs runs, CommandHandler handler) {
  auto it = entries_.find(name);
  if (it == entries_.end())
    throw std::logic_error("handler for an undeclared command: " + std::string(name));
  // For example, add_quick on a command declared as a task throws "command x runs as task, not as
  // quick".
  if (it->second.runs != runs)
    throw std::logic_error("command " + std::string(name) + " runs as " +
                           runs_word(it->second.runs) + ", not as " + runs_word(runs));
  it->second.handler = std::move(handler);
}

const CommandRegistry::Entry* CommandRegistry::find(std::string_view name) const {
  auto it = entries_.find(name);
  // The pointer stays valid afterwards because map nodes do not move and nothing here erases
  // entries.
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

void CommandRegistry::wrap_handlers(const std::function<CommandHandler(const Entry&)>& wrap) {
  // `wrap` sees the entry with its current handler, so the new handler can capture and call the
  // old one.
  for (auto& [name, entry] : entries_) entry.handler = wrap(entry);
}

}  // namespace dv
