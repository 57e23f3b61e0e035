// A single-use channel for one dialog answer, made afresh by each dialog
// command: the sending end goes into the dialog's callback, the receiving
// end stays with the command.
//
// send() never waits: the channel keeps the answer until it is received,
// and an answer sent after the receiver is gone is dropped. Releasing the
// sender unsent closes the channel, which wakes a waiting receiver with
// nothing. receive() blocks, with no time limit, until one of the two
// happens; it is called once. Each end may live on its own thread.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "dialogs/dialog_facility.h"

namespace dv::dialogs {

namespace detail {
struct ChannelState;
}

class AnswerSender {
 public:
  explicit AnswerSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  AnswerSender(AnswerSender&&) noexcept = default;
  AnswerSender& operator=(AnswerSender&&) noexcept;
  ~AnswerSender();

  // Sends the answer and releases the sending end.
  void send(DialogAnswer answer);

 private:
  void release();
  std::shared_ptr<detail::ChannelState> state_;
};

class AnswerReceiver {
 public:
  explicit AnswerReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  AnswerReceiver(AnswerReceiver&&) noexcept = default;
  AnswerReceiver& operator=(AnswerReceiver&&) noexcept;
  ~AnswerReceiver();

  // The answer that was sent, or none when the sender was released unsent.
  std::optional<DialogAnswer> receive();

 private:
  void release();
  std::shared_ptr<detail::ChannelState> state_;
};

std::pair<AnswerSender, AnswerReceiver> make_answer_channel();

}  // namespace dv::dialogs
