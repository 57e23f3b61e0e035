// The headless host's output: one JSON object per line on a descriptor,
// each line written whole under one mutex, so replies from the main
// thread, replies from workers and events never interleave.
//
//   {"id":<id>,"ok":<value>}   {"id":<id>,"err":"<text>"}
//   {"event":"<name>","payload":<value>}
//
// A write failure (the reader went away) is dropped: the host goes on and
// ends at end of input. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "command/event_sink.h"
#include "command/json_text.h"
#include "model/json/value.h"

namespace dv::shell {

class ProtocolWriter {
 public:
  explicit ProtocolWriter(int fd) : fd_(fd) {}
  ProtocolWriter(const ProtocolWriter&) = delete;
  ProtocolWriter& operator=(const ProtocolWriter&) = delete;

  void reply(const json::Value& id, const CommandResult& result);
  void event(std::string_view name, const JsonText& payload);

 private:
  void write_line(std::string line);
  int fd_;
  std::mutex m_;
};

std::string reply_line(const json::Value& id, const CommandResult& result);
std::string event_line(std::string_view name, const JsonText& payload);

class ProtocolEventSink final : public EventSink {
 public:
  explicit ProtocolEventSink(ProtocolWriter& out) : out_(out) {}
  void emit(std::string_view event, JsonText payload) override { out_.event(event, payload); }

 private:
  ProtocolWriter& out_;
};

}  // namespace dv::shell
