#include "utils/net/http_deadline.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantor::utils {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Deadline, CountsDownFromTheStartOfTheExchange) {
  const Deadline::Clock::time_point start{};
  const Deadline deadline(seconds(30), start);
  struct Case {
    const char* name;
    Deadline::Clock::duration elapsed;
    milliseconds remaining;
    bool passed;
  };
  const Case cases[] = {
      {"at the start", {}, milliseconds(30000), false},
      {"part way", seconds(12), milliseconds(18000), false},
      {"a fraction of a millisecond is waited in full", seconds(29) + std::chrono::microseconds(999500),
       milliseconds(1), false},
      {"at the limit", seconds(30), milliseconds(0), true},
      {"long after", seconds(90), milliseconds(0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(deadline.remaining(start + c.elapsed), c.remaining);
    EXPECT_EQ(deadline.passed(start + c.elapsed), c.passed);
  }
}

TEST(Deadline, WithoutALimitNeverPassesAndLeavesWaitsUnbounded) {
  const Deadline::Clock::time_point start{};
  const Deadline deadline(std::nullopt, start);
  EXPECT_FALSE(deadline.limited());
  EXPECT_FALSE(deadline.passed(start + std::chrono::hours(24 * 365)));
  EXPECT_EQ(deadline.remaining(start + std::chrono::hours(1)), std::nullopt);
  EXPECT_FALSE(deadline.explains(true, start + std::chrono::hours(1)))
      << "a download's own time-out is WinHTTP's error, not a time limit";
}

TEST(Deadline, ExplainsAFailureOnlyWhenALimitIsInForce) {
  const Deadline::Clock::time_point start{};
  const Deadline deadline(seconds(30), start);
  EXPECT_FALSE(deadline.explains(false, start + seconds(5))) << "a reset connection is its own error";
  EXPECT_TRUE(deadline.explains(true, start + seconds(5)));
  EXPECT_TRUE(deadline.explains(false, start + seconds(30)));
}

TEST(Deadline, NamesTheRequestAndTheLimitInItsError) {
  EXPECT_EQ(Deadline(seconds(30)).exceeded("POST", "https://localhost:1/bm/x").message(),
            "POST \"https://localhost:1/bm/x\": the 30-second time limit was exceeded");
}

TEST(StepWaiter, GivesTheEndOfTheStepHoweverItArrives) {
  {
    SCOPED_TRACE("completed before the wait, as WinHTTP may do inside the call that starts the step");
    StepWaiter step;
    step.Arm();
    step.Complete(42);
    const StepOutcome outcome = step.Wait(milliseconds(0));
    EXPECT_EQ(outcome.kind, StepOutcome::Kind::Done);
    EXPECT_EQ(outcome.value, 42u);
  }
  {
    SCOPED_TRACE("failed from another thread during an unbounded wait");
    StepWaiter step;
    step.Arm();
    std::thread transport([&] {
      std::this_thread::sleep_for(milliseconds(20));
      step.Fail(12030);
    });
    const StepOutcome outcome = step.Wait(std::nullopt);
    transport.join();
    EXPECT_EQ(outcome.kind, StepOutcome::Kind::Failed);
    EXPECT_EQ(outcome.error, 12030u);
  }
  {
    SCOPED_TRACE("only the first end counts");
    StepWaiter step;
    step.Arm();
    step.Complete(7);
    step.Fail(12017);
    EXPECT_EQ(step.Wait(milliseconds(0)).kind, StepOutcome::Kind::Done);
  }
}

TEST(StepWaiter, TimesOutAndDropsTheAbandonedStepsLateReport) {
  StepWaiter step;
  step.Arm();
  EXPECT_EQ(step.Wait(milliseconds(30)).kind, StepOutcome::Kind::TimedOut);
  // The transport reports the cancelled step after the waiter gave up on it.
  step.Fail(12017);
  step.Arm();
  EXPECT_EQ(step.Wait(milliseconds(0)).kind, StepOutcome::Kind::TimedOut)
      << "a report from before Arm must not end the next step";
  step.Complete(3);
  EXPECT_EQ(step.Wait(milliseconds(0)).kind, StepOutcome::Kind::TimedOut) << "Wait disarms the step";
}

TEST(BodyLength, AnEndBeforeTheAnnouncedLengthIsALostBody) {
  struct Case {
    const char* name;
    std::optional<unsigned long long> announced;
    std::vector<unsigned long long> pieces;  // the last is the end (0)
    bool cut;
  };
  const Case cases[] = {
      {"whole body", 10, {4, 6, 0}, false},
      {"cut short", 10, {4, 5, 0}, true},
      {"nothing arrived", 10, {0}, true},
      {"empty body announced", 0, {0}, false},
      {"no length announced", std::nullopt, {3, 0}, false},
      {"beyond 4 GiB", 5ULL << 30, {4ULL << 30, 1ULL << 30, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BodyLength body(c.announced);
    MaybeError error;
    for (const unsigned long long piece : c.pieces) {
      ASSERT_FALSE(error) << "only the end is judged";
      error = body.Add(piece, "GET", "https://h/jre.zip");
    }
    EXPECT_EQ(error.has_value(), c.cut);
    if (error) {
      EXPECT_EQ(error->message(), "GET \"https://h/jre.zip\": unexpected end of the reply body");
    }
  }
}

TEST(ParseContentLength, TakesOnlyAPlainDecimalNumber) {
  struct Case {
    const char* text;
    std::optional<unsigned long long> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"5000", 5000},
      {" 17 ", 17},
      {"2147483648", 2147483648ULL},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseContentLength(c.text), c.value);
  }
}

}  // namespace
}  // namespace vantor::utils
