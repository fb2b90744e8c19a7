#include "utils/net/http_deadline.h"

#include "utils/text/text.h"

namespace vantor::utils {

Deadline::Deadline(std::optional<std::chrono::milliseconds> limit, Clock::time_point start)
    : limit_(limit), end_(limit ? start + *limit : Clock::time_point::max()) {}

bool Deadline::passed(Clock::time_point now) const { return limited() && now >= end_; }

std::optional<std::chrono::milliseconds> Deadline::remaining(Clock::time_point now) const {
  if (!limited()) return std::nullopt;
  if (now >= end_) return std::chrono::milliseconds(0);
  // Rounded up, so that a wait of the time left never ends just short of the deadline.
  return std::chrono::ceil<std::chrono::milliseconds>(end_ - now);
}

bool Deadline::explains(bool transportTimedOut, Clock::time_point now) const {
  return limited() && (transportTimedOut || passed(now));
}

Error Deadline::exceeded(std::string_view method, const std::string& url) const {
  const long long seconds = limit_ ? std::chrono::duration_cast<std::chrono::seconds>(*limit_).count() : 0;
  return Error(Sprintf("%.*s \"%s\": the %lld-second time limit was exceeded", static_cast<int>(method.size()),
                       method.data(), url.c_str(), seconds));
}

void StepWaiter::Arm() {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = true;
  done_ = false;
  outcome_ = StepOutcome{};
}

void StepWaiter::Complete(unsigned long value) { finish(StepOutcome::Kind::Done, value, 0); }

void StepWaiter::Fail(unsigned long error) { finish(StepOutcome::Kind::Failed, 0, error); }

void StepWaiter::finish(StepOutcome::Kind kind, unsigned long value, unsigned long error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first end of an armed step counts; a late report of an abandoned step is dropped.
    if (!armed_ || done_) return;
    done_ = true;
    outcome_ = StepOutcome{kind, value, error};
  }
  ended_.notify_all();
}

StepOutcome StepWaiter::Wait(std::optional<std::chrono::milliseconds> timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeout) {
    ended_.wait_for(lock, *timeout, [this] { return done_; });
  } else {
    ended_.wait(lock, [this] { return done_; });
  }
  const StepOutcome outcome = done_ ? outcome_ : StepOutcome{};
  armed_ = false;
  return outcome;
}

MaybeError BodyLength::Add(unsigned long long count, std::string_view method, const std::string& url) {
  received_ += count;
  if (count == 0 && announced_ && received_ < *announced_) {
    return Error(std::string(method) + " \"" + url + "\": unexpected end of the reply body");
  }
  return std::nullopt;
}

std::optional<unsigned long long> ParseContentLength(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (~0ULL - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace vantor::utils
