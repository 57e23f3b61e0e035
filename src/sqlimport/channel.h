// A bounded multi-producer, multi-consumer queue for the import pipeline's
// tasks, which run on threads of their own.
//
// Ends are counted handles: copying a Sender or Receiver adds an end,
// destroying one removes it. send waits while the queue is full and fails
// once every Receiver is gone; recv waits while it is empty and gives none
// once it is empty and every Sender is gone, so the tasks of a pipeline
// end by themselves as their inputs close. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dv::sqlimport {

template <class T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> items;
    std::size_t capacity = 1;
    std::size_t senders = 0;
    std::size_t receivers = 0;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& o) : state_(o.state_) { add(); }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(state_, o.state_);
      return *this;
    }
    ~Sender() { reset(); }

    // False when no receiver is left; the item is then left with the
    // caller, untouched.
    bool send(T&& item) const {
      std::unique_lock lock(state_->mutex);
      state_->writable.wait(lock, [&] {
        return state_->receivers == 0 || state_->items.size() < state_->capacity;
      });
      if (state_->receivers == 0) return false;
      state_->items.push_back(std::move(item));
      state_->readable.notify_one();
      return true;
    }
    void reset() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        if (--state_->senders == 0) state_->readable.notify_all();
      }
      state_.reset();
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) { add(); }
    void add() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(const Receiver& o) : state_(o.state_) { add(); }
    Receiver(Receiver&& o) noexcept : state_(std::move(o.state_)) {}
    Receiver& operator=(Receiver o) noexcept {
      std::swap(state_, o.state_);
      return *this;
    }
    ~Receiver() { reset(); }

    // None once the queue is empty and closed.
    std::optional<T> recv() const {
      std::unique_lock lock(state_->mutex);
      state_->readable.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
      if (state_->items.empty()) return std::nullopt;
      T item = std::move(state_->items.front());
      state_->items.pop_front();
      state_->writable.notify_one();
      return item;
    }
    void reset() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        if (--state_->receivers == 0) {
          state_->items.clear();
          state_->writable.notify_all();
        }
      }
      state_.reset();
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) { add(); }
    void add() {
      if (!state_) return;
      std::lock_guard lock(state_->mutex);
      ++state_->receivers;
    }
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make(std::size_t capacity) {
    auto s = std::make_shared<State>();
    s->capacity = capacity == 0 ? 1 : capacity;
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace dv::sqlimport
