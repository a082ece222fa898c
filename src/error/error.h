// The one failure value of the library, and the result convention every fallible
// operation follows: it returns its value or exactly one `Error`.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host/host.h"
#include "host/tokens.h"

namespace zindle {

// Which failure an error is, for a tool that says more about it than the message (how to
// fix it); the message alone is what the macros report, so a host may ignore the kind.
enum class ErrorKind : std::uint8_t {
  Other,                // nothing more to say
  UnsupportedModifier,  // subject: the modifier's name
  ModifierWithoutPiece,
  ModifierName,        // `:` without a name after it
  UnsetEnvVar,         // subject: the variable's name
  EnvSyntax,           // an `env!` piece not written `env!("NAME")`
  SecondQuote,         // a second `'` in one join group
  UnexpectedPunct,     // subject: the punctuation
  UnexpectedToken,     // a delimited group, or what follows a fragment's `>`
  UnsupportedLiteral,  // subject: the literal
  InvalidIdentifier,   // subject: the joined text (a lifetime's without its `'`)
  InvalidLifetime,     // subject: the joined text without its `'`
  InvalidLiteral,      // subject: the joined text
  StringSuffix,        // subject: the string piece
  StringNotUtf8,       // subject: the string piece
  InvalidJoinedValue,  // subject: the joined string literal
  TooDeep,
  Internal,
};

class Error {
 public:
  // An error about one token: first and last span are the same.
  Error(Span span, std::string_view message) : Error(span, span, message) {}
  Error(Span span, ErrorKind kind, std::string_view message, std::string subject = {})
      : Error(span, span, message) {
    kind_ = kind;
    subject_ = std::move(subject);
  }
  // An error about a stretch of source from `first` to `last`.
  static Error new2(Span first, Span last, std::string_view message) {
    return Error(first, last, message);
  }
  static Error new2(Span first, Span last, ErrorKind kind, std::string_view message,
                    std::string subject = {}) {
    Error error(first, last, message);
    error.kind_ = kind;
    error.subject_ = std::move(subject);
    return error;
  }

  Span first_span() const { return first_span_; }
  Span last_span() const { return last_span_; }
  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  // The text the error is about, as the kind says; empty for most kinds.
  const std::string& subject() const { return subject_; }
  // The same error at other places.
  Error at(Span first, Span last) const {
    Error moved = *this;
    moved.first_span_ = first;
    moved.last_span_ = last;
    return moved;
  }

  // `compile_error! { "message" }`: the identifier and `!` at the first span, the brace
  // group and its string literal at the last span.
  TokenStream to_compile_error(Host& host) const;

 private:
  Error(Span first, Span last, std::string_view message)
      : first_span_(first), last_span_(last), message_(message) {}

  Span first_span_;
  Span last_span_;
  std::string message_;
  ErrorKind kind_ = ErrorKind::Other;
  std::string subject_;
};

namespace detail {
// Reading the side a result does not hold is a bug; it throws, so that the entry points turn
// it into a failure report instead of reading the other side's bytes.
[[noreturn]] void throw_bad_result_access(bool wanted_value);
}  // namespace detail

// A value or an error, `Error` unless said otherwise. A flag and a union rather than
// `std::variant`, whose machinery would be compiled again for every result type in every
// translation unit: the build compiles this code on every user's machine. That is the rule
// for every sum type here: a kind and a union where the alternatives are heavy (`TokenTree`),
// a kind and plain fields where they are small (`Segment`), and `Result` for a value or an
// error; `std::variant` is not used.
template <typename T, typename E = Error>
class Result {
  // Assignment destroys the old side before moving the new one in, which a throwing move
  // would leave half done.
  static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_constructible_v<E>);

 public:
  Result(T value) : ok_(true) { ::new (&value_) T(std::move(value)); }
  Result(E error) : ok_(false) { ::new (&error_) E(std::move(error)); }
  Result(Result&& other) noexcept : ok_(other.ok_) {
    if (ok_) {
      ::new (&value_) T(std::move(other.value_));
    } else {
      ::new (&error_) E(std::move(other.error_));
    }
  }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result& operator=(Result&& other) noexcept {
    if (this != &other) {
      this->~Result();
      ::new (this) Result(std::move(other));
    }
    return *this;
  }
  ~Result() {
    if (ok_) {
      value_.~T();
    } else {
      error_.~E();
    }
  }

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok(); }
  T& value() {
    if (!ok_) detail::throw_bad_result_access(true);
    return value_;
  }
  const T& value() const {
    if (!ok_) detail::throw_bad_result_access(true);
    return value_;
  }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  E& error() {
    if (ok_) detail::throw_bad_result_access(false);
    return error_;
  }
  const E& error() const {
    if (ok_) detail::throw_bad_result_access(false);
    return error_;
  }

 private:
  bool ok_;
  union {
    T value_;
    E error_;
  };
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
