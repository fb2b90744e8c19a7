// The error value of operations that can fail: the message a user or a log line sees, and the cause
// it wraps, if any.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantor::utils {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // "<context><cause's message>", keeping `cause` reachable as the cause.
  static Error Wrap(std::string_view context, const Error& cause) {
    Error e(std::string(context) + cause.message());
    e.cause_ = std::make_shared<const Error>(cause);
    return e;
  }

  const std::string& message() const { return message_; }
  // The wrapped error, or nullptr.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// An operation's outcome: a value, or an error.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const Error& error() const { return *error_; }

 private:
  std::optional<T> value_;
  std::optional<Error> error_;
};

// An operation without a value: nothing, or the error.
using MaybeError = std::optional<Error>;

}  // namespace vantor::utils
