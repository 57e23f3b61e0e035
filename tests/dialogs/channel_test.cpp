// The answer channel and the request rules every facility shares.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dialogs/answer_channel.h"
#include "dialogs/dialog_facility.h"

namespace dv::dialogs {
namespace {

using namespace std::chrono_literals;

// Each scoped block makes its own channel pair, so nothing one case leaves behind reaches the
// next.
TEST(AnswerChannel, WaitsForTheSendersOneMessageOrItsRelease) {
  {
    SCOPED_TRACE("a path sent from another thread wakes the waiting receiver");
    auto [sender, receiver] = make_answer_channel();
    std::thread t([s = std::move(sender)]() mutable {
      // The sleep makes it likely that receive() is already blocked when the send comes, so the
      // wake-up path is exercised rather than a channel that is already filled.
      std::this_thread::sleep_for(20ms);
      s.send(std::filesystem::path("/data/a.csv"));
    });
    auto got = receiver.receive();
    t.join();
    // The result has two levels: the outer one says a message arrived, the inner one says it
    // carries a path; `**got` is the path itself.
    ASSERT_TRUE(got);
    ASSERT_TRUE(*got);
    EXPECT_EQ(**got, "/data/a.csv");
  }
  {
    SCOPED_TRACE("no path is a message too");
    auto [sender, receiver] = make_answer_channel();
    sender.send(std::nullopt);
    auto got = receiver.receive();
    ASSERT_TRUE(got);
    // An outer true with an empty inner value tells a dialog answered without a path apart from a
    // closed channel.
    EXPECT_FALSE(*got);
  }
  {
    SCOPED_TRACE("a callback destroyed uncalled closes the channel");
    auto [sender, receiver] = make_answer_channel();
    // The sender is owned only by the callback, and the callback only by the thread's lambda, so
    // when the thread ends both are destroyed uncalled; receive() then returns empty rather than
    // blocking for ever.
    std::thread t([cb = DialogCallback([s = std::move(sender)](DialogAnswer a) mutable {
                     s.send(std::move(a));
                   })]() mutable { std::this_thread::sleep_for(20ms); });
    EXPECT_FALSE(receiver.receive());
    t.join();
  }
  {
    SCOPED_TRACE("a send after the receiver is gone is dropped; a second call does nothing");
    auto [sender, receiver] = make_answer_channel();
    DialogCallback cb([s = std::move(sender)](DialogAnswer a) mutable { s.send(std::move(a)); });
    { auto gone = std::move(receiver); }
    // With the receiver destroyed the message has nowhere to go and is dropped without error.
    cb(std::filesystem::path("/x"));
    // One call leaves the callback empty, so the call after it sends nothing.
    EXPECT_FALSE(cb);
    cb(std::filesystem::path("/y"));
  }
}

TEST(DialogRequest, OfferedFiltersAndDefaultExtension) {
  struct Row {
    const char* name;
    std::vector<DialogFilter> filters;
    std::vector<std::string> offered;  // "name: ext ext"
    std::optional<std::string> extension;
  };
  // An empty list offers a single "All Files: *"; the default extension is the first filter's
  // first extension, and there is none when that filter has no extensions or starts with "*".
  const Row rows[] = {
      {"none", {}, {"All Files: *"}, std::nullopt},
      {"two in order, extension from the first",
       {{"Excel Files", {"xlsx", "xls"}}, {"CSV Files", {"csv"}}},
       {"Excel Files: xlsx xls", "CSV Files: csv"},
       "xlsx"},
      {"first filter without extensions",
       {{"Any", {}}, {"CSV Files", {"csv"}}},
       {"Any:", "CSV Files: csv"},
       std::nullopt},
      {"wildcard first",
       {{"All Files", {"*"}}, {"CSV Files", {"csv"}}},
       {"All Files: *", "CSV Files: csv"},
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DialogRequest request;
    request.filters = row.filters;
    std::vector<std::string> offered;
    for (const auto& f : offered_filters(request)) {
      // Flattening each filter to one line lets a whole list compare in one check; a filter
      // without extensions becomes "Any:" with no trailing space.
      std::string line = f.name + ":";
      for (const auto& e : f.extensions) line += " " + e;
      offered.push_back(line);
    }
    EXPECT_EQ(offered, row.offered);
    EXPECT_EQ(default_extension(request), row.extension);
  }
}

TEST(DialogRequest, DefaultExtensionGoesOnlyOnANameWithoutOne) {
  struct Row {
    const char* chosen;
    std::optional<std::string> extension;
    const char* expected;
  };
  // Only the last path component counts: the dot in "u.d" does not stop ".csv" being added, an
  // existing ".txt" is kept, and with no default the path comes back as chosen.
  const Row rows[] = {
      {"/home/u/report", "csv", "/home/u/report.csv"},
      {"/home/u/report.txt", "csv", "/home/u/report.txt"},
      {"/home/u.d/report", "csv", "/home/u.d/report.csv"},
      {"/home/u/report", std::nullopt, "/home/u/report"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.chosen);
    EXPECT_EQ(with_default_extension(row.chosen, row.extension).native(), row.expected);
  }
}

}  // namespace
}  // namespace dv::dialogs
