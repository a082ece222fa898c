// The one failure value of the library, and the result convention every fallible
// operation follows: it returns its value or exactly one `Error`.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "host/host.h"
#include "host/tokens.h"

namespace zindle {

class Error {
 public:
  // An error about one token: first and last span are the same.
  Error(Span span, std::string_view message) : Error(span, span, message) {}
  // An error about a stretch of source from `first` to `last`.
  static Error new2(Span first, Span last, std::string_view message) {
    return Error(first, last, message);
  }

  Span first_span() const { return first_span_; }
  Span last_span() const { return last_span_; }
  const std::string& message() const { return message_; }

  // `compile_error! { "message" }`: the identifier and `!` at the first span, the brace
  // group and its string literal at the last span.
  TokenStream to_compile_error(Host& host) const;

 private:
  Error(Span first, Span last, std::string_view message)
      : first_span_(first), last_span_(last), message_(message) {}

  Span first_span_;
  Span last_span_;
  std::string message_;
};

// A value or one `Error`.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  Error& error() { return std::get<1>(state_); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// For operations that only succeed or fail.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() {
  return Unit{};
}

}  // namespace zindle

// Returns the error of a failed result from the enclosing function.
#define ZINDLE_TRY(result_expr)                                                 \
  do {                                                                          \
    auto&& zindle_try_result_ = (result_expr);                                  \
    if (!zindle_try_result_.ok()) return std::move(zindle_try_result_.error()); \
  } while (false)
