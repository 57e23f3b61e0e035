/*
 * A one-shot channel passes one dialog answer from a sender to a receiver through a shared, locked
 * state. send stores the answer unless the receiver is gone, then marks the sender gone and wakes
 * any waiter. receive blocks until the sender is gone and takes whatever was stored.
 */
#include "dialogs/answer_channel.h"

#include <condition_variable>
#include <mutex>

namespace dv::dialogs {

namespace detail {
struct ChannelState {
  std::mutex m;
  std::condition_variable cv;
  std::optional<DialogAnswer> message;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

AnswerSender& AnswerSender::operator=(AnswerSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

AnswerSender::~AnswerSender() { release(); }

void AnswerSender::send(DialogAnswer answer) {
  if (!state_) return;
  {
    std::lock_guard lock(state_->m);
    if (!state_->receiver_gone) state_->message = std::move(answer);
  }
  release();
}

void AnswerSender::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->m);
    state_->sender_gone = true;
  }
  state_->cv.notify_all();
  state_.reset();
}

AnswerReceiver& AnswerReceiver::operator=(AnswerReceiver&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

AnswerReceiver::~AnswerReceiver() { release(); }

void AnswerReceiver::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->m);
    state_->receiver_gone = true;
    // Dropping the receiver discards a stored answer, and a later send stores nothing.
    state_->message.reset();
  }
  state_.reset();
}

std::optional<DialogAnswer> AnswerReceiver::receive() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->m);
  // Gives nothing when the sender was dropped without sending; a second receive after the answer
  // was taken also gives nothing.
  state_->cv.wait(lock, [&] { return state_->sender_gone; });
  return std::exchange(state_->message, std::nullopt);
}

std::pair<AnswerSender, AnswerReceiver> make_answer_channel() {
  auto state = std::make_shared<detail::ChannelState>();
  return {AnswerSender(state), AnswerReceiver(state)};
}

}  // namespace dv::dialogs
