#include "sqlimport/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace dv::sqlimport {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ClosesWhenEitherSideIsGone) {
  auto [tx, rx] = Channel<std::string>::make(2);
  std::string item = "a";
  ASSERT_TRUE(tx.send(std::move(item)));
  {
    auto second = tx;  // a copy is one more sender
    tx.reset();
    EXPECT_EQ(rx.recv(), "a");
    std::string b = "b";
    EXPECT_TRUE(second.send(std::move(b)));
  }
  // Every sender gone: what is queued still comes, then none.
  EXPECT_EQ(rx.recv(), "b");
  EXPECT_EQ(rx.recv(), std::nullopt);

  auto [tx2, rx2] = Channel<std::string>::make(1);
  rx2.reset();
  std::string kept = "kept";
  EXPECT_FALSE(tx2.send(std::move(kept)));
  EXPECT_EQ(kept, "kept");  // a refused item stays with the sender
}

TEST(Channel, BlockedEndsWakeWhenTheOtherSideGoes) {
  auto [tx, rx] = Channel<int>::make(1);
  ASSERT_TRUE(tx.send(1));
  auto blocked_send = std::async(std::launch::async, [s = tx]() { return s.send(2); });
  EXPECT_EQ(blocked_send.wait_for(50ms), std::future_status::timeout);  // the queue is full
  rx.reset();
  ASSERT_EQ(blocked_send.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(blocked_send.get());

  auto [tx2, rx2] = Channel<int>::make(1);
  auto blocked_recv = std::async(std::launch::async, [r = rx2]() { return r.recv(); });
  EXPECT_EQ(blocked_recv.wait_for(50ms), std::future_status::timeout);
  tx2.reset();
  ASSERT_EQ(blocked_recv.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(blocked_recv.get(), std::nullopt);
}

}  // namespace
}  // namespace dv::sqlimport
