/*
 * These tests cover the shell dispatcher and the command registry. The registry maps command names
 * to handlers marked quick or task. The Dispatcher runs quick handlers before dispatch returns and
 * task handlers on the runtime pool. Each reply goes to a ReplyFn as a JSON line with the request
 * id, and events from the CommandContext go to the AppHandle's EventSink. Tests call
 * runtime::wait_for_tasks before reading task replies.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/config.h"
#include "runtime/runtime.h"
#include "shell/command_catalog.h"
#include "shell/protocol_writer.h"

namespace dv::shell {
namespace {

// Renders each event as its protocol line. The lock is needed because task handlers emit from pool
// threads.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, JsonText payload) override {
    std::lock_guard lock(m_);
    lines_.push_back(event_line(event, payload));
  }
  // Returns a copy, so callers read the lines outside the lock.
  std::vector<std::string> lines() {
    std::lock_guard lock(m_);
    return lines_;
  }

 private:
  std::mutex m_;
  std::vector<std::string> lines_;
};

// Collects replies from any thread.
struct Replies {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> lines;
  // Returns a reply callback bound to id. It may run on a pool thread, so it locks before
  // appending and notifies waiters.
  ReplyFn to(int id) {
    return [this, id](CommandResult r) {
      std::lock_guard lock(m);
      lines.push_back(reply_line(json::Value(id), r));
      cv.notify_all();
    };
  }
};

// An unknown name makes dispatch return false. A std::exception escaping a handler becomes an err
// reply with its message, quotes escaped. Anything else thrown becomes "unknown error".
TEST(Dispatcher, AnswersEscapingExceptionsAndKeepsEventOrder) {
  CommandRegistry registry;
  registry.declare("boom_quick", Runs::quick, [](const json::Value&, CommandContext&) -> CommandResult {
    throw std::runtime_error("bad \"state\"");
  });
  registry.declare("boom_task", Runs::task, [](const json::Value&, CommandContext&) -> CommandResult {
    throw 42;
  });
  registry.declare("progress", Runs::task, [](const json::Value&, CommandContext& ctx) -> CommandResult {
    // A record payload keeps its declared key order.
    for (int k = 1; k <= 3; ++k)
      ctx.emit("progress-event", JsonText::of(FinancialYearConfig{static_cast<std::uint8_t>(k), 9}));
    return JsonText::of(LoginWithConfig{true, false, true});
  });
  RecordingSink sink;
  AppHandle app(config::AppPaths(std::nullopt), sink);
  Dispatcher dispatcher(std::move(registry), app);

  Replies replies;
  EXPECT_FALSE(dispatcher.dispatch("nope", json::Object{}, replies.to(0)));
  EXPECT_TRUE(dispatcher.dispatch("boom_quick", json::Object{}, replies.to(1)));
  {
    // A quick command has answered before dispatch returns.
    std::lock_guard lock(replies.m);
    ASSERT_EQ(replies.lines,
              std::vector<std::string>{R"({"id":1,"err":"Command boom_quick failed: bad \"state\""})"});
  }
  EXPECT_TRUE(dispatcher.dispatch("boom_task", json::Object{}, replies.to(2)));
  EXPECT_TRUE(dispatcher.dispatch("progress", json::Object{}, replies.to(3)));
  runtime::wait_for_tasks();

  std::lock_guard lock(replies.m);
  // Tasks finish in any order, so the replies are sorted. The sink lines are not sorted because a
  // single task emitted all three in sequence.
  std::sort(replies.lines.begin(), replies.lines.end());
  EXPECT_EQ(replies.lines, (std::vector<std::string>{
                               R"({"id":1,"err":"Command boom_quick failed: bad \"state\""})",
                               R"({"id":2,"err":"Command boom_task failed: unknown error"})",
                               R"({"id":3,"ok":{"username":true,"email":false,"phone":true}})",
                           }));
  EXPECT_EQ(sink.lines(), (std::vector<std::string>{
                              R"({"event":"progress-event","payload":{"startMonth":1,"startDay":9}})",
                              R"({"event":"progress-event","payload":{"startMonth":2,"startDay":9}})",
                              R"({"event":"progress-event","payload":{"startMonth":3,"startDay":9}})",
                          }));
}

// The full catalog declares 43 commands. A command without a handler still accepts dispatch and
// replies with an err saying it is not available yet.
TEST(CommandCatalog, UnbuiltCommandsSayTheyAreNotAvailableYet) {
  CommandRegistry registry;
  declare_commands(registry);
  ASSERT_EQ(registry.size(), 43u);
  RecordingSink sink;
  AppHandle app(config::AppPaths(std::nullopt), sink);
  Dispatcher dispatcher(std::move(registry), app);
  Replies replies;
  ASSERT_TRUE(dispatcher.dispatch("decrypt_csv", json::Object{}, replies.to(1)));
  ASSERT_TRUE(dispatcher.dispatch("telemetry_emit", json::Object{}, replies.to(2)));
  runtime::wait_for_tasks();
  std::lock_guard lock(replies.m);
  std::sort(replies.lines.begin(), replies.lines.end());
  EXPECT_EQ(replies.lines,
            (std::vector<std::string>{
                R"({"id":1,"err":"Command decrypt_csv is not available yet"})",
                R"({"id":2,"err":"Command telemetry_emit is not available yet"})",
            }));
}

// Each of these throws logic_error: add_task for a name the catalog lacks, add_task on
// load_config, add_quick on decrypt_csv, and a second declare of decrypt_csv. Binding decrypt_csv
// with add_task succeeds.
TEST(CommandRegistry, RefusesWiringMistakes) {
  auto registry = build_command_registry();
  EXPECT_EQ(registry.size(), 43u);
  auto handler = [](const json::Value&, CommandContext&) -> CommandResult { return nullptr; };
  EXPECT_THROW(registry.add_task("no_such_command", handler), std::logic_error);
  EXPECT_THROW(registry.add_task("load_config", handler), std::logic_error);
  EXPECT_THROW(registry.add_quick("decrypt_csv", handler), std::logic_error);
  EXPECT_THROW(registry.declare("decrypt_csv", Runs::task, handler), std::logic_error);
  EXPECT_NO_THROW(registry.add_task("decrypt_csv", handler));
}

}  // namespace
}  // namespace dv::shell
