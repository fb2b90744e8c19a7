#include "src/agent_install/agent_install.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/log_capture.h"
#include "utils/constants.h"

namespace vantor::agent_install {
namespace {

using utils::Error;
using utils::JsonObject;
using utils::Result;

const char* const kDone = kInstallationCompletedText;

// Records every call in order, as "progress: <text>" or the operation's name, and answers as told.
struct Recorder {
  utils::Result<std::optional<FolderOwner>> rootOwner = std::optional<FolderOwner>();
  bool previousInstallation = false;
  Result<JsonObject> info = JsonObject{{"resources", JsonObject{}}, {"agentIni", JsonObject{{"asn", "A"}}}};
  std::optional<std::string> downloaded = "C:\\Windows\\Temp\\Brightmoor";
  utils::MaybeError extracted;
  bool agentKey = true;
  bool uninstallKey = true;

  std::vector<std::string> calls;

  PipelineHost host() {
    PipelineHost h;
    h.folderOwner = [this](const std::string& path) {
      calls.push_back("folderOwner " + path);
      return rootOwner;
    };
    h.fileExists = [this](const std::string& path) {
      calls.push_back("fileExists " + path);
      return previousInstallation;
    };
    h.stopService = [this](const std::string& name) { calls.push_back("stopService " + name); };
    h.execute = [this](const std::vector<std::string>& args) { calls.push_back("execute " + args.at(0)); };
    h.getInstallationInfo = [this](const std::string& key, const std::string& type) {
      calls.push_back("getInstallationInfo " + key + " " + type);
      return info;
    };
    h.downloadResources = [this](const JsonObject& resources) {
      calls.push_back("downloadResources " + utils::EncodeJson(resources).value());
      return downloaded;
    };
    h.extractResources = [this](JsonObject& installationInfo, const std::string& downloadFolder) {
      calls.push_back("extractResources " + downloadFolder);
      // Completed in place, as the extraction stage does; the services stage must see it.
      if (JsonObject* ini = installationInfo["agentIni"].asObject()) (*ini)["ifp"] = "cpe";
      return extracted;
    };
    h.setupRegistryForAgent = [this] {
      calls.push_back("setupRegistryForAgent");
      return agentKey;
    };
    h.setupRegistryForUninstall = [this] {
      calls.push_back("setupRegistryForUninstall");
      return uninstallKey;
    };
    h.installWindowsServices = [this](const JsonObject& agentIni) {
      calls.push_back("installWindowsServices " + utils::EncodeJson(agentIni).value());
    };
    return h;
  }

  bool run() {
    AgentInstall request = NewAgentInstall("PIPELINEKEY-1", "NETWORK_SCANNER",
                                           [this](const std::string& text) { calls.push_back("progress: " + text); },
                                           host());
    return request.Install();
  }
};

class AgentInstallTest : public ::testing::Test {
 protected:
  void SetUp() override { utils::InitLayout(utils::BuildLayout("C:\\Windows\\Temp")); }
  testutil::LogCapture log;
};

const std::string kOwner = "folderOwner C:\\Program Files\\Vantor";
const std::string kIni = "fileExists C:\\Program Files\\Vantor\\cpe\\Agent\\config\\Agent.ini";
const std::string kExtract = "extractResources C:\\Windows\\Temp\\Brightmoor";

TEST_F(AgentInstallTest, RunsEveryStageInOrderAndReportsEach) {
  for (bool previous : {false, true}) {
    SCOPED_TRACE(previous ? "over a previous installation" : "first installation");
    Recorder r;
    r.previousInstallation = previous;
    ASSERT_TRUE(r.run());
    std::vector<std::string> want{kOwner, kIni};
    if (previous) {
      want.insert(want.end(), {"progress: Installation already exists.", "stopService Vantor",
                               "execute C:\\Program Files\\Vantor\\cpe\\Uninstaller\\scanner_uninstall.bat"});
    }
    want.insert(want.end(), {"progress: Installation in progress...",
                             "getInstallationInfo PIPELINEKEY-1 NETWORK_SCANNER",
                             "progress: Downloading resources...",
                             "downloadResources {}",
                             "progress: Extracting resources...",
                             kExtract,
                             "progress: Configuring system...",
                             "setupRegistryForAgent",
                             "setupRegistryForUninstall",
                             "progress: Installing services...",
                             "installWindowsServices {\"asn\":\"A\",\"ifp\":\"cpe\"}",
                             std::string("progress: ") + kDone});
    EXPECT_EQ(r.calls, want);
  }
  std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(lines, (std::vector<std::string>{"[INFO] Installing the agent", "[INFO] Installation completed successfully",
                                             "[INFO] Stopping existing service", "[INFO] Installing the agent",
                                             "[INFO] Installation completed successfully"}));
}

TEST_F(AgentInstallTest, StopsAtTheFirstFailingStageWithItsLine) {
  struct Case {
    const char* name;
    std::function<void(Recorder&)> arrange;
    std::string lastCall;
    std::string line;
  };
  const Case cases[] = {
      {"installation info", [](Recorder& r) { r.info = Error("failed to get installation info: request failed with status: 404"); },
       "getInstallationInfo PIPELINEKEY-1 NETWORK_SCANNER",
       "[ERROR] Failed to get installation info: failed to get installation info: request failed with status: 404"},
      {"no resources", [](Recorder& r) { r.info = JsonObject{{"agentIni", JsonObject{}}}; },
       "progress: Downloading resources...", "[ERROR] Invalid resources in response"},
      {"resources as a list", [](Recorder& r) { r.info = JsonObject{{"resources", utils::JsonArray{}}}; },
       "progress: Downloading resources...", "[ERROR] Invalid resources in response"},
      {"download", [](Recorder& r) { r.downloaded = std::nullopt; }, "downloadResources {}",
       "[ERROR] Failed to download resources"},
      {"extraction", [](Recorder& r) { r.extracted = Error("Invalid agent INI in response"); }, kExtract,
       "[ERROR] Failed to extract resources: Invalid agent INI in response"},
      {"agent registry", [](Recorder& r) { r.agentKey = false; }, "setupRegistryForAgent",
       "[ERROR] Failed to setup agent registry"},
      {"uninstall registry", [](Recorder& r) { r.uninstallKey = false; }, "setupRegistryForUninstall",
       "[ERROR] Failed to setup uninstall registry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::LogCapture caseLog;
    Recorder r;
    c.arrange(r);
    EXPECT_FALSE(r.run());
    EXPECT_EQ(r.calls.back(), c.lastCall);
    EXPECT_EQ(caseLog.Lines(), (std::vector<std::string>{"[INFO] Installing the agent", c.line}));
  }
}

TEST_F(AgentInstallTest, ExtractsFromTheFolderTheDownloadsWentTo) {
  Recorder r;
  r.downloaded = "C:\\Windows\\Temp\\Brightmoor.00112233445566778899aabbccddeeff";
  ASSERT_TRUE(r.run());
  EXPECT_NE(std::find(r.calls.begin(), r.calls.end(),
                      "extractResources C:\\Windows\\Temp\\Brightmoor.00112233445566778899aabbccddeeff"),
            r.calls.end());
}

TEST(JudgeInstallRootOwner, AcceptsOnlyTheSystemAdministratorsTrustedInstallerAndTheInstallersAccount) {
  struct Case {
    const char* name;
    FolderOwner owner;
    bool accepted;
  };
  const Case cases[] = {
      {"SYSTEM", {"S-1-5-18", "NT AUTHORITY\\SYSTEM", false}, true},
      {"Administrators", {"S-1-5-32-544", "BUILTIN\\Administrators", false}, true},
      {"TrustedInstaller",
       {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", "NT SERVICE\\TrustedInstaller", false}, true},
      {"the installer's own account", {"S-1-5-21-1-2-3-1001", "HOST\\admin", true}, true},
      {"an ordinary user", {"S-1-5-21-1-2-3-1002", "HOST\\mallory", false}, false},
      {"Users", {"S-1-5-32-545", "BUILTIN\\Users", false}, false},
      {"Authenticated Users", {"S-1-5-11", "NT AUTHORITY\\Authenticated Users", false}, false},
      {"Everyone", {"S-1-1-0", "Everyone", false}, false},
      {"an account that cannot be named", {"S-1-5-21-1-2-3-1003", "", false}, false},
      {"a SID that only begins like SYSTEM's", {"S-1-5-18-1", "", false}, false},
      {"a SID that only begins like Administrators'", {"S-1-5-32-5440", "", false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!JudgeInstallRootOwner("C:\\Program Files\\Vantor", c.owner), c.accepted);
  }
  const utils::MaybeError named = JudgeInstallRootOwner("C:\\Program Files\\Vantor", cases[4].owner);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->message(),
            "The installation folder C:\\Program Files\\Vantor is owned by HOST\\mallory (S-1-5-21-1-2-3-1002), not by "
            "SYSTEM, Administrators, TrustedInstaller or the account running this installer; nothing in it is used. "
            "Remove the folder, or give it to Administrators once you have checked what it holds, and run the "
            "installer again.");
  const utils::MaybeError unnamed = JudgeInstallRootOwner("C:\\Program Files\\Vantor", cases[8].owner);
  ASSERT_TRUE(unnamed);
  EXPECT_TRUE(unnamed->message().starts_with(
      "The installation folder C:\\Program Files\\Vantor is owned by S-1-5-21-1-2-3-1003, not by"))
      << unnamed->message();
}

TEST_F(AgentInstallTest, AnInstallationFolderOfSomeoneElseStopsTheRunBeforeAnythingInItIsUsed) {
  struct Case {
    const char* name;
    utils::Result<std::optional<FolderOwner>> owner;
    std::string line;
  };
  const Case cases[] = {
      {"owned by an ordinary user", std::optional<FolderOwner>(FolderOwner{"S-1-5-21-1-2-3-1002", "HOST\\mallory", false}),
       "[ERROR] The installation folder C:\\Program Files\\Vantor is owned by HOST\\mallory (S-1-5-21-1-2-3-1002), "
       "not by SYSTEM, Administrators, TrustedInstaller or the account running this installer; nothing in it is "
       "used. Remove the folder, or give it to Administrators once you have checked what it holds, and run the "
       "installer again."},
      {"owner unreadable", Error("owner of C:\\Program Files\\Vantor: Access denied."),
       "[ERROR] Failed to check the installation folder: owner of C:\\Program Files\\Vantor: Access denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::LogCapture caseLog;
    Recorder r;
    r.previousInstallation = true;
    r.rootOwner = c.owner;
    EXPECT_FALSE(r.run());
    EXPECT_EQ(r.calls, std::vector<std::string>{kOwner}) << "nothing else may be asked, let alone run";
    EXPECT_EQ(caseLog.Lines(), std::vector<std::string>{c.line});
  }
  // An existing folder of the administrators' is used as before.
  Recorder admins;
  admins.previousInstallation = true;
  admins.rootOwner = std::optional<FolderOwner>(FolderOwner{"S-1-5-32-544", "BUILTIN\\Administrators", false});
  EXPECT_TRUE(admins.run());
  EXPECT_EQ(std::vector<std::string>(admins.calls.begin(), admins.calls.begin() + 5),
            (std::vector<std::string>{kOwner, kIni, "progress: Installation already exists.", "stopService Vantor",
                                      "execute C:\\Program Files\\Vantor\\cpe\\Uninstaller\\scanner_uninstall.bat"}));
}

TEST_F(AgentInstallTest, WorksWithoutAProgressCallback) {
  Recorder r;
  AgentInstall request = NewAgentInstall("PIPELINEKEY-1", "GENERIC_AGENT", nullptr, r.host());
  EXPECT_TRUE(request.Install());
  EXPECT_EQ(r.calls.back(), "installWindowsServices {\"asn\":\"A\",\"ifp\":\"cpe\"}");
}

}  // namespace
}  // namespace vantor::agent_install
