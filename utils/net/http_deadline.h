// The rules an HTTP exchange is held to, apart from the transport that carries it: the overall time
// limit, the wait for each asynchronous step within it, and the body's announced length.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace vantor::utils {

// The overall time limit of one exchange, from sending the request to the last byte of the body, or
// none. Times are passed in so that the arithmetic is tested without waiting.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(std::optional<std::chrono::milliseconds> limit, Clock::time_point start = Clock::now());

  bool limited() const { return limit_.has_value(); }
  std::optional<std::chrono::milliseconds> limit() const { return limit_; }
  bool passed(Clock::time_point now = Clock::now()) const;

  // How long the next step may wait: none without a limit, zero once the limit has passed.
  std::optional<std::chrono::milliseconds> remaining(Clock::time_point now = Clock::now()) const;

  // Whether a failed step is the limit's doing: it passed, or the transport gave up waiting while a
  // limit was in force (its own time-outs are set no shorter than the limit).
  bool explains(bool transportTimedOut, Clock::time_point now = Clock::now()) const;

  // `<method> "<url>": the <n>-second time limit was exceeded`.
  Error exceeded(std::string_view method, const std::string& url) const;

 private:
  std::optional<std::chrono::milliseconds> limit_;
  Clock::time_point end_;
};

// How one asynchronous step ended.
struct StepOutcome {
  enum class Kind { Done, Failed, TimedOut };
  Kind kind = Kind::TimedOut;
  unsigned long value = 0;  // Done: what the step reports (bytes available, bytes read)
  unsigned long error = 0;  // Failed: the transport's error code
};

// Hands the end of one asynchronous step from the transport's thread to the thread that waits for it.
// One step at a time: Arm before starting it, then Wait; Complete or Fail may come from any thread,
// before or during the wait, and are ignored when no step is armed.
class StepWaiter {
 public:
  void Arm();
  void Complete(unsigned long value);
  void Fail(unsigned long error);
  // Waits until the armed step ends or `timeout` passes (none: no bound), and disarms it.
  StepOutcome Wait(std::optional<std::chrono::milliseconds> timeout);

 private:
  void finish(StepOutcome::Kind kind, unsigned long value, unsigned long error);

  std::mutex mutex_;
  std::condition_variable ended_;
  bool armed_ = false;
  bool done_ = false;
  StepOutcome outcome_;
};

// Counts a reply body against the length its headers announced: a connection that ends the body early
// has lost part of it, which must not pass for its end.
class BodyLength {
 public:
  explicit BodyLength(std::optional<unsigned long long> announced) : announced_(announced) {}

  // Records `count` more bytes; 0 is the transport's end of the body. An error when that end comes
  // before the announced length.
  MaybeError Add(unsigned long long count, std::string_view method, const std::string& url);

 private:
  std::optional<unsigned long long> announced_;
  unsigned long long received_ = 0;
};

// The value of a Content-Length header, or none when it is not a plain decimal number.
std::optional<unsigned long long> ParseContentLength(std::string_view text);

}  // namespace vantor::utils
