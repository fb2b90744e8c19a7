#include "main/webview/runtime.h"
#include "main/webview/runtime_setup.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantor::webview {
namespace {

TEST(ParseVersion, AcceptsFourDecimalPartsOnly) {
  struct Case {
    const char* text;
    std::optional<Version> expected;
  };
  const Case cases[] = {
      {"94.0.992.31", Version{{94, 0, 992, 31}}},
      {"120.0.2210.144", Version{{120, 0, 2210, 144}}},
      {"0.0.0.0", Version{{0, 0, 0, 0}}},
      {"999999999.1.2.3", Version{{999999999, 1, 2, 3}}},
      {"", std::nullopt},
      {"94.0.992", std::nullopt},
      {"94.0.992.31.1", std::nullopt},
      {"94.0..31", std::nullopt},
      {"94.0.992.31 ", std::nullopt},
      {" 94.0.992.31", std::nullopt},
      {"94.0.992.-1", std::nullopt},
      {"94.0.992.3a", std::nullopt},
      {"1000000000.0.0.0", std::nullopt},
      {"..\\..\\x.0.0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseVersion(c.text), c.expected);
  }
}

TEST(ParseVersion, ComparesNumericallyPartByPart) {
  EXPECT_LT(*ParseVersion("94.0.992.30"), *ParseVersion("94.0.992.31"));
  EXPECT_LT(*ParseVersion("94.0.992.31"), *ParseVersion("94.0.1000.0"));
  EXPECT_LT(*ParseVersion("9.9.9.9"), *ParseVersion("94.0.0.0"));
  EXPECT_GT(*ParseVersion("100.0.0.0"), *ParseVersion("94.999.999.999"));
  EXPECT_EQ(*ParseVersion("094.0.992.31"), *ParseVersion("94.0.992.31"));
}

constexpr const char* kDll = "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

RuntimeRegistration machine(std::optional<std::string> pv,
                            std::optional<std::string> location = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application",
                            std::optional<std::string> ebWebView = std::nullopt) {
  return {std::move(pv), std::move(location), std::move(ebWebView)};
}

TEST(DecideRuntime, UsesOnlyARecentEnoughPerMachineRuntime) {
  const std::string application = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application";
  struct Case {
    const char* name;
    RuntimeRegistration perMachine;
    RuntimeRegistration perUser;
    RuntimeState state;
    std::string clientDll;
    bool perUserIgnored;
  };
  const Case cases[] = {
      {"the minimum version itself", machine("94.0.992.31"), {}, RuntimeState::Usable,
       application + "\\94.0.992.31" + kDll, false},
      {"a newer version", machine("120.0.2210.144"), {}, RuntimeState::Usable, application + "\\120.0.2210.144" + kDll,
       false},
      {"one build older than the minimum", machine("94.0.992.30"), {}, RuntimeState::TooOld, "", false},
      {"nothing registered", {}, {}, RuntimeState::Missing, "", false},
      {"an empty pv", machine(""), {}, RuntimeState::Missing, "", false},
      {"pv 0.0.0.0", machine("0.0.0.0"), {}, RuntimeState::Missing, "", false},
      {"a pv that is no version", machine("latest"), {}, RuntimeState::Missing, "", false},
      {"a per-user runtime alone", {}, machine("120.0.2210.144", "C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application"),
       RuntimeState::Missing, "", true},
      {"per-user ignored beside an old per-machine one", machine("90.0.0.0"), machine("120.0.2210.144"),
       RuntimeState::TooOld, "", false},
      {"per-user 0.0.0.0 is no runtime either", {}, machine("0.0.0.0"), RuntimeState::Missing, "", false},
      {"the client-state folder when there is no location",
       machine("120.0.2210.144", std::nullopt, application + "\\120.0.2210.144"), {}, RuntimeState::Usable,
       application + "\\120.0.2210.144" + kDll, false},
      {"a relative location", machine("120.0.2210.144", "EdgeWebView\\Application"), {}, RuntimeState::Missing, "",
       false},
      {"a location that climbs out", machine("120.0.2210.144", "C:\\Program Files\\..\\Users\\Public"), {},
       RuntimeState::Missing, "", false},
      {"a network location", machine("120.0.2210.144", "\\\\server\\share\\Application"), {}, RuntimeState::Missing,
       "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RuntimeDecision decision = DecideRuntime(c.perMachine, c.perUser);
    EXPECT_EQ(decision.state, c.state);
    EXPECT_EQ(decision.clientDll, c.clientDll);
    EXPECT_EQ(decision.perUserIgnored, c.perUserIgnored);
  }
}

TEST(RuntimeQuestion, NamesWhatIsWrongWithTheRuntime) {
  EXPECT_EQ(RuntimeQuestion(RuntimeState::Missing),
            "The WebView2 runtime is required. Press Ok to download and install. Note: The installer will download "
            "silently so please wait.");
  EXPECT_EQ(RuntimeQuestion(RuntimeState::TooOld),
            "The WebView2 runtime needs updating. Press Ok to download and install. Note: The installer will "
            "download silently so please wait.");
  EXPECT_EQ(RuntimeQuestion(RuntimeState::Usable), std::nullopt);
}

// A system that records what it was asked and answers as the test says.
struct FakeSystem {
  explicit FakeSystem(std::vector<RuntimeDecision> answers) : lookups(std::move(answers)) {}

  std::vector<RuntimeDecision> lookups;  // answers to successive findRuntime calls
  bool answerOk = true;
  utils::MaybeError folderError, downloadError, signatureError;
  std::string preparedFolder;  // the folder prepareFolder gives; empty: the one it was asked for
  utils::Result<std::uint32_t> exitCode = std::uint32_t{0};
  std::optional<std::string> originalFileName = "MicrosoftEdgeUpdateSetup.exe";
  std::vector<std::string> calls;

  RuntimeSetupHost host() {
    RuntimeSetupHost h;
    h.findRuntime = [this] {
      calls.push_back("find");
      const RuntimeDecision d = lookups.front();
      if (lookups.size() > 1) lookups.erase(lookups.begin());
      return d;
    };
    h.askOkCancel = [this](const std::string& text, const std::string& caption) {
      calls.push_back("ask " + caption + ": " + text);
      return answerOk;
    };
    h.showError = [this](const std::string& text, const std::string& caption) {
      calls.push_back("error " + caption + ": " + text);
    };
    h.prepareFolder = [this](const std::string& folder) -> utils::Result<std::string> {
      calls.push_back("prepare " + folder);
      if (folderError) return *folderError;
      return preparedFolder.empty() ? folder : preparedFolder;
    };
    h.download = [this](const std::string& url, const std::string& path) {
      calls.push_back("download " + url + " " + path);
      return downloadError;
    };
    h.verifySignature = [this](const std::string& path) {
      calls.push_back("verify " + path);
      return signatureError;
    };
    h.readOriginalFileName = [this](const std::string& path) {
      calls.push_back("name " + path);
      return originalFileName;
    };
    h.runInstaller = [this](const std::string& path) {
      calls.push_back("run " + path);
      return exitCode;
    };
    h.removeFile = [this](const std::string& path) { calls.push_back("remove " + path); };
    h.downloadFolder = "C:\\Windows\\Temp\\BrightmoorWebView2";
    return h;
  }
};

RuntimeDecision state(RuntimeState s) {
  RuntimeDecision d;
  d.state = s;
  if (s == RuntimeState::Usable) d.clientDll = "C:\\rt\\EmbeddedBrowserWebView.dll";
  return d;
}

const std::string kMissingQuestion = "ask Missing Requirements: " + *RuntimeQuestion(RuntimeState::Missing);
const std::string kFile = "C:\\Windows\\Temp\\BrightmoorWebView2\\MicrosoftEdgeWebview2Setup.exe";
const std::string kFailureBox = "error Error: The runtime failed to install correctly. Please try again.";

TEST(EnsureRuntime, UsesAnInstalledRuntimeWithoutAsking) {
  FakeSystem system({state(RuntimeState::Usable)});
  const utils::Result<RuntimeDecision> result = EnsureRuntime(system.host());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->clientDll, "C:\\rt\\EmbeddedBrowserWebView.dll");
  EXPECT_EQ(system.calls, std::vector<std::string>{"find"});
}

TEST(EnsureRuntime, DecliningTheQuestionFailsTheRunWithoutDownloading) {
  for (RuntimeState s : {RuntimeState::Missing, RuntimeState::TooOld}) {
    FakeSystem system({state(s)});
    system.answerOk = false;
    const utils::Result<RuntimeDecision> result = EnsureRuntime(system.host());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "WebView2 runtime not installed");
    EXPECT_EQ(system.calls,
              (std::vector<std::string>{"find", "ask Missing Requirements: " + *RuntimeQuestion(s)}));
  }
}

TEST(EnsureRuntime, InstallsTheCheckedBootstrapperFromItsOwnFolderAndLooksAgain) {
  FakeSystem system({state(RuntimeState::Missing), state(RuntimeState::Usable)});
  const utils::Result<RuntimeDecision> result = EnsureRuntime(system.host());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->state, RuntimeState::Usable);
  EXPECT_EQ(system.calls, (std::vector<std::string>{
                              "find", kMissingQuestion, "prepare C:\\Windows\\Temp\\BrightmoorWebView2",
                              "download https://go.microsoft.com/fwlink/p/?LinkId=2124703 " + kFile, "verify " + kFile,
                              "name " + kFile, "run " + kFile, "remove " + kFile, "find"}));
}

TEST(EnsureRuntime, UsesTheFolderThatWasPreparedWhenItIsNotTheFixedOne) {
  FakeSystem system({state(RuntimeState::Missing), state(RuntimeState::Usable)});
  const std::string fallback = "C:\\Windows\\Temp\\BrightmoorWebView2.0123456789abcdef0123456789abcdef";
  system.preparedFolder = fallback;
  ASSERT_TRUE(EnsureRuntime(system.host()));
  const std::string file = fallback + "\\MicrosoftEdgeWebview2Setup.exe";
  EXPECT_EQ(system.calls, (std::vector<std::string>{
                              "find", kMissingQuestion, "prepare C:\\Windows\\Temp\\BrightmoorWebView2",
                              "download https://go.microsoft.com/fwlink/p/?LinkId=2124703 " + file, "verify " + file,
                              "name " + file, "run " + file, "remove " + file, "find"}));
}

TEST(EnsureRuntime, EveryFailedStepTellsTheUserAndFailsTheRun) {
  struct Case {
    const char* name;
    void (*arrange)(FakeSystem&);
    std::string error;
    std::vector<std::string> steps;  // after the question, before the failure box
  };
  const Case cases[] = {
      {"folder", [](FakeSystem& s) { s.folderError = utils::Error("access denied"); },
       "failed to prepare the folder for the WebView2 runtime installer: access denied",
       {"prepare C:\\Windows\\Temp\\BrightmoorWebView2"}},
      {"download", [](FakeSystem& s) { s.downloadError = utils::Error("no route"); },
       "failed to download the WebView2 runtime installer: no route",
       {"prepare C:\\Windows\\Temp\\BrightmoorWebView2",
        "download https://go.microsoft.com/fwlink/p/?LinkId=2124703 " + kFile, "remove " + kFile}},
      {"signature", [](FakeSystem& s) { s.signatureError = utils::Error("it is not signed"); },
       "refusing to run the WebView2 runtime installer: it is not signed",
       {"prepare C:\\Windows\\Temp\\BrightmoorWebView2",
        "download https://go.microsoft.com/fwlink/p/?LinkId=2124703 " + kFile, "verify " + kFile, "remove " + kFile}},
      {"another program Microsoft signed", [](FakeSystem& s) { s.originalFileName = "cmd.exe"; },
       "refusing to run the WebView2 runtime installer: its version resource names \"cmd.exe\" as its original file "
       "name, not MicrosoftEdgeUpdateSetup.exe",
       {"prepare C:\\Windows\\Temp\\BrightmoorWebView2",
        "download https://go.microsoft.com/fwlink/p/?LinkId=2124703 " + kFile, "verify " + kFile, "name " + kFile,
        "remove " + kFile}},
      {"no version resource", [](FakeSystem& s) { s.originalFileName = std::nullopt; },
       "refusing to run the WebView2 runtime installer: its version resource names no original file name",
       {"prepare C:\\Windows\\Temp\\BrightmoorWebView2",
        "download https://go.microsoft.com/fwlink/p/?LinkId=2124703 " + kFile, "verify " + kFile, "name " + kFile,
        "remove " + kFile}},
      {"start", [](FakeSystem& s) { s.exitCode = utils::Error("bad image"); },
       "failed to run the WebView2 runtime installer: bad image",
       {"prepare C:\\Windows\\Temp\\BrightmoorWebView2",
        "download https://go.microsoft.com/fwlink/p/?LinkId=2124703 " + kFile, "verify " + kFile, "name " + kFile, "run " + kFile,
        "remove " + kFile}},
      {"exit code", [](FakeSystem& s) { s.exitCode = std::uint32_t{0x80040c01}; },
       "the WebView2 runtime installer failed with exit code 2147748865",
       {"prepare C:\\Windows\\Temp\\BrightmoorWebView2",
        "download https://go.microsoft.com/fwlink/p/?LinkId=2124703 " + kFile, "verify " + kFile, "name " + kFile, "run " + kFile,
        "remove " + kFile}},
      {"still missing", [](FakeSystem& s) { s.lookups.push_back(state(RuntimeState::TooOld)); },
       "the WebView2 runtime is still not usable after its installer succeeded",
       {"prepare C:\\Windows\\Temp\\BrightmoorWebView2",
        "download https://go.microsoft.com/fwlink/p/?LinkId=2124703 " + kFile, "verify " + kFile, "name " + kFile, "run " + kFile,
        "remove " + kFile, "find"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system({state(RuntimeState::Missing)});
    c.arrange(system);
    const utils::Result<RuntimeDecision> result = EnsureRuntime(system.host());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
    std::vector<std::string> expected{"find", kMissingQuestion};
    expected.insert(expected.end(), c.steps.begin(), c.steps.end());
    expected.push_back(kFailureBox);
    EXPECT_EQ(system.calls, expected);
  }
}

TEST(JudgeSigner, AcceptsOnlyMicrosoftCorporationUnderAMicrosoftRoot) {
  EXPECT_EQ(JudgeSigner(true, "Microsoft Corporation"), std::nullopt);
  const utils::MaybeError otherRoot = JudgeSigner(false, "Microsoft Corporation");
  ASSERT_TRUE(otherRoot);
  EXPECT_EQ(otherRoot->message(), "its signature does not chain to a Microsoft root certificate");
  const utils::MaybeError otherSigner = JudgeSigner(true, "Microsoft Corporation Ltd");
  ASSERT_TRUE(otherSigner);
  EXPECT_EQ(otherSigner->message(), "it is signed by \"Microsoft Corporation Ltd\", not by Microsoft Corporation");
}

TEST(JudgeOriginalFileName, AcceptsOnlyTheBootstrappersOwnName) {
  struct Case {
    std::optional<std::string> name;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"MicrosoftEdgeUpdateSetup.exe", std::nullopt},
      {"microsoftedgeupdatesetup.EXE", std::nullopt},
      {"MicrosoftEdgeWebview2Setup.exe",
       "its version resource names \"MicrosoftEdgeWebview2Setup.exe\" as its original file name, not "
       "MicrosoftEdgeUpdateSetup.exe"},
      {"MicrosoftEdgeUpdateSetup.exe ",
       "its version resource names \"MicrosoftEdgeUpdateSetup.exe \" as its original file name, not "
       "MicrosoftEdgeUpdateSetup.exe"},
      {"MicrosoftEdgeUpdateSetup", "its version resource names \"MicrosoftEdgeUpdateSetup\" as its original file name, "
                                   "not MicrosoftEdgeUpdateSetup.exe"},
      {"msiexec.exe", "its version resource names \"msiexec.exe\" as its original file name, not "
                      "MicrosoftEdgeUpdateSetup.exe"},
      {"", "its version resource names no original file name"},
      {std::nullopt, "its version resource names no original file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.value_or("(none)"));
    const utils::MaybeError verdict = JudgeOriginalFileName(c.name);
    EXPECT_EQ(verdict ? std::optional<std::string>(verdict->message()) : std::nullopt, c.error);
  }
}

TEST(BootstrapperFolder, LiesBesideTheDownloadsFolderNotInIt) {
  EXPECT_EQ(BootstrapperFolder("C:\\Windows\\Temp\\Brightmoor"), "C:\\Windows\\Temp\\BrightmoorWebView2");
  EXPECT_EQ(BootstrapperFolder("D:\\Temp\\Brightmoor\\"), "D:\\Temp\\BrightmoorWebView2");
}

}  // namespace
}  // namespace vantor::webview
