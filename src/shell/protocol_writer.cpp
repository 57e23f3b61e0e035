/*
 * Builds the two line shapes as text and writes them through one locked loop. reply_line copies a
 * successful result's JSON text verbatim and quotes an error text. The id is re-serialised from
 * its parsed value.
 */
#include "shell/protocol_writer.h"

#include <unistd.h>

#include <cerrno>

#include "model/json/writer.h"

namespace dv::shell {

std::string reply_line(const json::Value& id, const CommandResult& result) {
  std::string line = "{\"id\":" + json::to_string(id);
  if (result) {
    line += ",\"ok\":";
    line += result->text();
  } else {
    line += ",\"err\":";
    json::append_quoted(line, result.error());
  }
  line += '}';
  return line;
}

std::string event_line(std::string_view name, const JsonText& payload) {
  std::string line = "{\"event\":";
  json::append_quoted(line, name);
  line += ",\"payload\":";
  line += payload.text();
  line += '}';
  return line;
}

void ProtocolWriter::reply(const json::Value& id, const CommandResult& result) {
  write_line(reply_line(id, result));
}

void ProtocolWriter::event(std::string_view name, const JsonText& payload) {
  write_line(event_line(name, payload));
}

// The newline is added before locking; the loop retries after short writes and EINTR, and any
// other write error abandons the rest of the line.
void ProtocolWriter::write_line(std::string line) {
  line += '\n';
  std::lock_guard lock(m_);
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace dv::shell
