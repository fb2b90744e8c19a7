#include "main/webview/shell.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "utils/text/json.h"

namespace vantor::webview {
namespace {

// A message the host queued, read back from its JSON.
struct Seen {
  std::string kind;
  std::int64_t id = 0;
  std::string name, text, message;
};

Seen read(const std::string& json) {
  const utils::Result<utils::JsonValue> parsed = utils::ParseJson(json);
  const utils::JsonObject& object = *parsed->asObject();
  Seen seen;
  seen.kind = *object.at("kind").asString();
  if (object.contains("id")) seen.id = static_cast<std::int64_t>(*object.at("id").asNumber());
  if (object.contains("name")) seen.name = *object.at("name").asString();
  if (object.contains("text")) seen.text = *object.at("text").asString();
  if (object.contains("message")) seen.message = *object.at("message").asString();
  return seen;
}

std::string call(std::int64_t id, const std::string& method, const std::string& args = "[]") {
  return R"({"kind":"call","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","args":)" + args + "}";
}

// Real threads for the calls; the test waits for all of them.
struct Threads {
  std::mutex mutex;
  std::vector<std::thread> started;

  std::function<void(std::function<void()>)> starter() {
    return [this](std::function<void()> work) {
      std::lock_guard<std::mutex> lock(mutex);
      started.emplace_back(std::move(work));
    };
  }
  void join() {
    for (std::thread& t : started) t.join();
    started.clear();
  }
};

// The window's thread: takes what is queued whenever the host wakes it, until told to stop.
class Window {
 public:
  explicit Window(BridgeHost& host) : host_(host) {
    host_.Attach([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++wakes_;
      changed_.notify_all();
    });
    thread_ = std::thread([this] { run(); });
  }
  // Stops once `count` messages have arrived; gives them in the order taken.
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return taken_.size() >= count; });
    stop_ = true;
    changed_.notify_all();
    lock.unlock();
    thread_.join();
    host_.Detach();
    return taken_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return wakes_ > 0 || stop_; });
      if (stop_) return;
      wakes_ = 0;
      lock.unlock();
      std::deque<std::string> batch = host_.Take();
      lock.lock();
      for (std::string& json : batch) taken_.push_back(std::move(json));
      changed_.notify_all();
    }
  }

  BridgeHost& host_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int wakes_ = 0;
  bool stop_ = false;
  std::vector<std::string> taken_;
  std::thread thread_;
};

// Checks the ordering promise: each call's events arrive in the order emitted, and its return after
// all of them. Gives the number of events seen per call.
std::map<std::int64_t, int> checkOrder(const std::vector<std::string>& taken, const std::map<std::string, std::int64_t>& callOfKey) {
  std::map<std::int64_t, int> events;
  std::map<std::int64_t, bool> returned;
  for (const std::string& json : taken) {
    const Seen seen = read(json);
    if (seen.kind == "event") {
      const std::int64_t id = callOfKey.at(seen.name);
      EXPECT_FALSE(returned[id]) << "call " << id << " returned before its event " << seen.text;
      EXPECT_EQ(seen.text, std::to_string(events[id])) << "call " << id << "'s events out of order";
      ++events[id];
    } else {
      EXPECT_EQ(seen.kind, "return");
      EXPECT_FALSE(returned[seen.id]) << "call " << seen.id << " returned twice";
      returned[seen.id] = true;
    }
  }
  return events;
}

TEST(BridgeHost, ACallsReturnComesAfterEveryEventItEmittedWhileOtherCallsInterleave) {
  struct Case {
    const char* name;
    int calls;
    int eventsPerCall;
  };
  const Case cases[] = {{"three calls", 3, 5}, {"under load", 24, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Threads threads;
    std::shared_ptr<BridgeHost> host;
    std::map<std::string, std::int64_t> callOfKey;
    BridgeHostIo io;
    io.startThread = threads.starter();
    io.warn = [](const std::string& line) { ADD_FAILURE() << line; };
    // Each call stands for one Install with its own key; it emits its events as a pipeline would.
    io.invoke = [&](const BridgeCall& call) {
      for (int i = 0; i < c.eventsPerCall; ++i) {
        host->EmitEvent(call.key, std::to_string(i));
        if (i % 7 == 0) std::this_thread::yield();
      }
    };
    host = std::make_shared<BridgeHost>(io);
    Window window(*host);
    for (int id = 1; id <= c.calls; ++id) {
      const std::string key = "call-" + std::to_string(id);
      callOfKey[key] = id;
      host->Receive(call(id, "Install", R"([")" + key + R"(","NETWORK_SCANNER"])"));
    }
    const std::vector<std::string> taken = window.WaitFor(static_cast<size_t>(c.calls * (c.eventsPerCall + 1)));
    threads.join();
    const std::map<std::int64_t, int> events = checkOrder(taken, callOfKey);
    for (int id = 1; id <= c.calls; ++id) EXPECT_EQ(events.at(id), c.eventsPerCall);
    EXPECT_TRUE(host->Take().empty()) << "nothing may arrive after the returns";
  }
}

TEST(BridgeHost, AMethodThatThrowsOrAThreadThatCannotStartEndsTheCallWithAnError) {
  struct Case {
    const char* name;
    std::function<void(const BridgeCall&, BridgeHost&)> invoke;
    bool threadStarts;
    std::vector<std::string> want;  // kind:name-or-message
  };
  const Case cases[] = {
      {"a method that throws after an event",
       [](const BridgeCall&, BridgeHost& host) {
         host.EmitEvent("showProgressMessage", "Validating installation key...");
         throw std::runtime_error("the server went away");
       },
       true, {"event:showProgressMessage", "error:the server went away"}},
      {"a method that throws something else", [](const BridgeCall&, BridgeHost&) { throw 42; }, true,
       {"error:the call failed"}},
      {"no thread for the call",
       [](const BridgeCall&, BridgeHost&) { ADD_FAILURE() << "a call without a thread must not run"; }, false,
       {"error:the call could not be started: " +
        std::string(std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)).what())}},
      {"a method that returns", [](const BridgeCall&, BridgeHost&) {}, true, {"return:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Threads threads;
    std::shared_ptr<BridgeHost> host;
    BridgeHostIo io;
    io.invoke = [&](const BridgeCall& call) { c.invoke(call, *host); };
    io.startThread = c.threadStarts ? threads.starter() : [](std::function<void()>) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    io.warn = [](const std::string& line) { ADD_FAILURE() << line; };
    host = std::make_shared<BridgeHost>(io);
    host->Receive(call(41, "ContinueInstallation"));
    threads.join();
    std::vector<std::string> got;
    for (const std::string& json : host->Take()) {
      const Seen seen = read(json);
      if (seen.kind != "event") {
        EXPECT_EQ(seen.id, 41);
      }
      got.push_back(seen.kind + ":" + (seen.kind == "event" ? seen.name : seen.message));
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(BridgeHost, RefusesWhatIsNotACallAndAnswersWhenItKnowsTheId) {
  std::vector<std::string> warnings;
  BridgeHostIo io;
  io.invoke = [](const BridgeCall&) { ADD_FAILURE() << "nothing may run"; };
  io.startThread = [](std::function<void()>) { ADD_FAILURE() << "no thread may start"; };
  io.warn = [&](const std::string& line) { warnings.push_back(line); };
  const auto host = std::make_shared<BridgeHost>(io);
  int wakes = 0;
  host->Attach([&] { ++wakes; });
  host->Receive("not json");
  host->Receive(call(7, "Startup"));
  host->Receive(call(8, "Exit", R"(["now"])"));
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "Refused a bridge message: a bridge message must be a JSON object",
                          "Refused a bridge message: unknown method; the bound methods are Install, Process, "
                          "ContinueInstallation and Exit",
                          "Refused a bridge message: Exit takes no arguments"}));
  std::vector<std::string> replies;
  for (const std::string& json : host->Take()) replies.push_back(std::to_string(read(json).id) + " " + read(json).kind);
  EXPECT_EQ(replies, (std::vector<std::string>{"7 error", "8 error"}));
  EXPECT_EQ(wakes, 2);

  host->Detach();
  host->EmitEvent("showError", "after the window");
  EXPECT_EQ(wakes, 2) << "a detached host wakes nobody";
  EXPECT_EQ(host->Take().size(), 1u) << "but still keeps what is queued";
}

TEST(BridgeHost, ACallThatOutlivesTheWindowKeepsTheHostAlive) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread worker;
  std::weak_ptr<BridgeHost> watch;
  {
    BridgeHostIo io;
    io.invoke = [released](const BridgeCall&) { released.wait(); };
    io.startThread = [&](std::function<void()> work) { worker = std::thread(std::move(work)); };
    io.warn = [](const std::string&) {};
    auto host = std::make_shared<BridgeHost>(io);
    watch = host;
    host->Receive(call(1, "Install", R"(["k","NETWORK_SCANNER"])"));
  }
  EXPECT_FALSE(watch.expired()) << "the running call holds the host";
  release.set_value();
  worker.join();
  EXPECT_TRUE(watch.expired()) << "and lets it go when it ends";
}

TEST(FirstFailure, KeepsTheFirstMessageOnly) {
  FirstFailure failure;
  EXPECT_FALSE(failure.message());
  EXPECT_TRUE(failure.Record("failed to create the web view: 0x80004005"));
  EXPECT_FALSE(failure.Record("failed to add the bridge script: 0x80004004"));
  EXPECT_EQ(failure.message(), "failed to create the web view: 0x80004005");
}

TEST(PlanRuntimeLoad, AddsTheRuntimesFolderOnlyWhereTheSystemCanSearchIt) {
  const std::string dll =
      R"(C:\Program Files (x86)\Microsoft\EdgeWebView\Application\120.0.2210.144\EBWebView\x64\EmbeddedBrowserWebView.dll)";
  const std::string folder = R"(C:\Program Files (x86)\Microsoft\EdgeWebView\Application\120.0.2210.144\EBWebView\x64)";
  RuntimeLoadPlan plan = PlanRuntimeLoad(dll, true);
  EXPECT_EQ(plan.folder, folder);
  EXPECT_EQ(plan.search, RuntimeSearch::RuntimeFolderAndSystem32);
  plan = PlanRuntimeLoad(dll, false);
  EXPECT_EQ(plan.folder, folder);
  EXPECT_EQ(plan.search, RuntimeSearch::AlteredSearchPath);
}

TEST(ProcessFailure, OnlyALostBrowserOrPageEndsTheWindow) {
  struct Case {
    int kind;
    const char* text;
    bool endsWindow;
  };
  const Case cases[] = {
      {0, "browser process exited", true},
      {1, "render process exited", true},
      {2, "render process unresponsive", false},
      {3, "frame render process exited", false},
      {4, "utility process exited", false},
      {5, "sandbox helper process exited", false},
      {6, "GPU process exited", false},
      {7, "plug-in process exited", false},
      {8, "plug-in broker process exited", false},
      {9, "unknown process exited", false},
      {10, "process failure of unknown kind", false},
      {-1, "process failure of unknown kind", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(ProcessFailureText(c.kind), c.text);
    EXPECT_EQ(ProcessFailureEndsWindow(c.kind), c.endsWindow);
  }
}

// The person and the installation behind the rule, recording what they were shown and what was logged.
struct Person {
  bool running = false;
  std::deque<CloseAnswer> answers;
  // Runs while the question is open (the nested message loop of a real box).
  std::function<void()> whileAsked;
  std::vector<std::string> seen;

  WindowEndHost host() {
    WindowEndHost h;
    h.installationRunning = [this] { return running; };
    h.askCloseDuringInstallation = [this] {
      seen.push_back("asked");
      if (whileAsked) whileAsked();
      const CloseAnswer answer = answers.front();
      answers.pop_front();
      return answer;
    };
    h.showWindowStopped = [this] { seen.push_back("told the window stopped"); };
    h.logError = [this](const std::string& line) { seen.push_back("error: " + line); };
    h.logWarning = [this](const std::string& line) { seen.push_back("warning: " + line); };
    return h;
  }
};

const std::string kInterrupted = "error: The window was closed during the installation; the installation is incomplete";
const std::string kLost = "error: The installer's window stopped working: the WebView2 browser process exited (kind 0)";

TEST(WindowEndRule, TheCloseBoxAsksOnlyWhileAnInstallationRuns) {
  struct Case {
    const char* name;
    bool running;
    std::vector<CloseAnswer> answers;
    bool endsWhileAsked;
    WindowAction action;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"no installation", false, {}, false, WindowAction::Close, {}},
      {"keep waiting", true, {CloseAnswer::KeepWaiting}, false, WindowAction::Stay, {"asked"}},
      {"close anyway", true, {CloseAnswer::CloseAnyway}, false, WindowAction::CloseDuringInstallation,
       {"asked", kInterrupted}},
      {"the installation ended while the question was open", true, {CloseAnswer::CloseAnyway}, true,
       WindowAction::Close, {"asked"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Person person;
    person.running = c.running;
    person.answers.assign(c.answers.begin(), c.answers.end());
    if (c.endsWhileAsked) person.whileAsked = [&] { person.running = false; };
    WindowEndRule rule(person.host());
    EXPECT_EQ(rule.CloseRequested(), c.action);
    EXPECT_EQ(person.seen, c.seen);
    EXPECT_FALSE(rule.waiting());
  }
}

TEST(WindowEndRule, KeepWaitingLeavesTheWindowUntilTheNextCloseAfterTheInstallation) {
  Person person;
  person.running = true;
  person.answers = {CloseAnswer::KeepWaiting, CloseAnswer::KeepWaiting};
  WindowEndRule rule(person.host());
  EXPECT_EQ(rule.CloseRequested(), WindowAction::Stay);
  EXPECT_EQ(rule.CloseRequested(), WindowAction::Stay);
  person.running = false;
  EXPECT_EQ(rule.CloseRequested(), WindowAction::Close);
  EXPECT_EQ(rule.CloseRequested(), WindowAction::Stay) << "a window that ended ends once";
  EXPECT_EQ(person.seen, (std::vector<std::string>{"asked", "asked"}));
}

TEST(WindowEndRule, ALostBrowserIsLoggedWithItsKindAndFailsTheRunAfterTellingThePerson) {
  struct Case {
    const char* name;
    bool running;
    std::vector<CloseAnswer> answers;
    WindowAction action;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"no installation", false, {}, WindowAction::Fail, {kLost, "told the window stopped"}},
      {"close anyway during an installation", true, {CloseAnswer::CloseAnyway}, WindowAction::Fail,
       {kLost, "asked", kInterrupted, "told the window stopped"}},
      {"keep waiting during an installation", true, {CloseAnswer::KeepWaiting}, WindowAction::Stay, {kLost, "asked"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Person person;
    person.running = c.running;
    person.answers.assign(c.answers.begin(), c.answers.end());
    WindowEndRule rule(person.host());
    EXPECT_EQ(rule.ProcessFailed(0), c.action);
    EXPECT_EQ(person.seen, c.seen);
    if (c.action == WindowAction::Fail) {
      EXPECT_EQ(rule.failure(), "the installer's window stopped working: the WebView2 browser process exited (kind 0)");
      EXPECT_FALSE(rule.waiting());
    }
  }
}

TEST(WindowEndRule, WaitingForTheInstallationAfterALostBrowserEndsWhenItEnds) {
  Person person;
  person.running = true;
  person.answers = {CloseAnswer::KeepWaiting, CloseAnswer::KeepWaiting};
  WindowEndRule rule(person.host());
  EXPECT_EQ(rule.ProcessFailed(1), WindowAction::Stay);
  EXPECT_TRUE(rule.waiting());
  EXPECT_EQ(rule.Check(), WindowAction::Stay);
  EXPECT_EQ(rule.ProcessFailed(0), WindowAction::Stay) << "a second failure changes nothing";
  EXPECT_EQ(rule.CloseRequested(), WindowAction::Stay) << "the close box asks again and waiting goes on";
  person.running = false;
  EXPECT_EQ(rule.Check(), WindowAction::Fail);
  EXPECT_EQ(rule.Check(), WindowAction::Stay);
  EXPECT_FALSE(rule.waiting());
  EXPECT_EQ(rule.failure(), "the installer's window stopped working: the WebView2 render process exited (kind 1)");
  EXPECT_EQ(person.seen,
            (std::vector<std::string>{
                "error: The installer's window stopped working: the WebView2 render process exited (kind 1)", "asked",
                "asked", "told the window stopped"}));
}

TEST(WindowEndRule, AFailureThatTheRuntimeRecoversFromIsOnlyLogged) {
  Person person;
  WindowEndRule rule(person.host());
  EXPECT_EQ(rule.ProcessFailed(6), WindowAction::Stay);
  EXPECT_EQ(rule.ProcessFailed(2), WindowAction::Stay);
  EXPECT_FALSE(rule.waiting());
  EXPECT_EQ(rule.CloseRequested(), WindowAction::Close);
  EXPECT_EQ(person.seen,
            (std::vector<std::string>{
                "warning: The WebView2 runtime reported a GPU process exited (kind 6); the window carries on",
                "warning: The WebView2 runtime reported a render process unresponsive (kind 2); the window carries on"}));
}

TEST(WindowEndRule, ABrowserLostWhileTheQuestionIsOpenIsSettledByTheAnswer) {
  for (CloseAnswer answer : {CloseAnswer::KeepWaiting, CloseAnswer::CloseAnyway}) {
    const bool keep = answer == CloseAnswer::KeepWaiting;
    SCOPED_TRACE(keep ? "keep waiting" : "close anyway");
    Person person;
    person.running = true;
    person.answers = {answer};
    WindowEndRule* current = nullptr;
    std::vector<WindowAction> inner;
    person.whileAsked = [&] { inner.push_back(current->ProcessFailed(0)); };
    WindowEndRule rule(person.host());
    current = &rule;
    EXPECT_EQ(rule.CloseRequested(), keep ? WindowAction::Stay : WindowAction::Fail);
    EXPECT_EQ(inner, std::vector<WindowAction>{WindowAction::Stay}) << "no second box over the open question";
    EXPECT_EQ(rule.waiting(), keep);
    std::vector<std::string> want = {"asked", kLost};
    if (!keep) {
      want.push_back(kInterrupted);
      want.push_back("told the window stopped");
    }
    EXPECT_EQ(person.seen, want);
  }
}

}  // namespace
}  // namespace vantor::webview
