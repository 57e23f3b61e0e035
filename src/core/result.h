// Result<T>: a value or a human-readable error text, never both.
//
// Errors are text built as "step: cause"; each layer adds its own step once
// as the error passes up (fail_step / with_step). Marked [[nodiscard]] so a
// dropped error draws a warning. Result<void> is the status of an operation
// without a value. Thread-safe as any value type.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace dv {

// The error side, kept apart so `return fail(...)` converts to any Result.
struct Error {
  std::string text;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

// "step: cause", the house form of an error text.
inline Error fail_step(std::string_view step, std::string_view cause) {
  std::string text;
  text.reserve(step.size() + 2 + cause.size());
  text.append(step).append(": ").append(cause);
  return Error{std::move(text)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(Error e) : v_(std::in_place_index<1>, std::move(e.text)) {}  // NOLINT
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
             !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, T>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return *get(); }
  const T& value() const& { return *get(); }
  T&& value() && { return std::move(*get()); }
  T& operator*() & { return *get(); }
  const T& operator*() const& { return *get(); }
  T&& operator*() && { return std::move(*get()); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }

  const std::string& error() const& {
    assert(!has_value());
    return std::get<1>(v_);
  }
  std::string&& error() && {
    assert(!has_value());
    return std::move(std::get<1>(v_));
  }
  // The error as an Error, to pass it up unchanged: `return r.take_error();`
  Error take_error() { return Error{std::move(std::get<1>(v_))}; }

  // Calls f(value) (which returns a Result) on success, else passes the error.
  template <class F>
  auto and_then(F&& f) && -> std::invoke_result_t<F, T&&> {
    if (!has_value()) return take_error();
    return std::forward<F>(f)(std::move(*get()));
  }
  template <class F>
  auto map(F&& f) && -> Result<std::invoke_result_t<F, T&&>> {
    if (!has_value()) return take_error();
    return std::forward<F>(f)(std::move(*get()));
  }
  // Prefixes the error with a step: "step: cause".
  Result with_step(std::string_view step) && {
    if (has_value()) return std::move(*this);
    return fail_step(step, std::get<1>(v_));
  }

 private:
  T* get() {
    assert(has_value());
    return &std::get<0>(v_);
  }
  const T* get() const {
    assert(has_value());
    return &std::get<0>(v_);
  }
  std::variant<T, std::string> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : error_(std::move(e.text)), failed_(true) {}  // NOLINT
  bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return !failed_; }
  const std::string& error() const& { return error_; }
  std::string&& error() && { return std::move(error_); }
  Error take_error() { return Error{std::move(error_)}; }
  Result with_step(std::string_view step) && {
    if (!failed_) return {};
    return fail_step(step, error_);
  }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace dv
