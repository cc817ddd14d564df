// The outcome of an operation that can fail: its value, or the reason there is none. Modules
// that talk to peers (the request system, tokens) and the request builder return it instead
// of out-parameters or a last-error slot; the caller decides what to tell the user.
#pragma once

#include <utility>
#include <variant>

namespace orvane {

// The value of an operation that answers nothing but success.
struct Done {};

// The failure half of a Result, spelled where it is made: `return Failure(code);`.
template <typename E>
struct Failure {
  explicit Failure(E e) : error(std::move(e)) {}
  E error;
};

template <typename T, typename E>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  template <typename F>
  Result(Failure<F> failure)  // NOLINT(google-explicit-constructor)
      : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool Ok() const { return state_.index() == 0; }
  explicit operator bool() const { return Ok(); }

  // The value; only when Ok().
  T& Value() & { return std::get<0>(state_); }
  const T& Value() const& { return std::get<0>(state_); }
  T&& Value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return Value(); }
  const T& operator*() const& { return Value(); }
  T* operator->() { return &Value(); }
  const T* operator->() const { return &Value(); }

  // The reason; only when !Ok().
  const E& Error() const { return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

}  // namespace orvane
