#include "utils/system/registry_op.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/log_capture.h"
#include "utils/constants.h"

namespace vantor::utils {
namespace {

using testutil::LogCapture;

// A registry that records every step, in order, and fails the steps it is told to.
class FakeRegistry : public Registry {
 public:
  std::vector<std::string> events;
  std::string failCreate;           // path whose creation fails
  std::string failValue;            // value name whose write fails
  std::map<std::string, std::string> written;

  Result<std::unique_ptr<RegistryKey>> CreateKey(const std::string& path) override {
    events.push_back("create " + path);
    if (path == failCreate) return Error("Access is denied.");
    return std::unique_ptr<RegistryKey>(new Key(*this, path));
  }

  void DeleteKey(const std::string& path) override { events.push_back("delete " + path); }

 private:
  class Key : public RegistryKey {
   public:
    Key(FakeRegistry& registry, std::string path) : registry_(registry), path_(std::move(path)) {}
    ~Key() override { registry_.events.push_back("close " + path_); }
    MaybeError SetString(const std::string& name, const std::string& value) override {
      return set(name, "sz " + value);
    }
    MaybeError SetDword(const std::string& name, std::uint32_t value) override {
      return set(name, "dword " + std::to_string(value));
    }

   private:
    MaybeError set(const std::string& name, const std::string& value) {
      registry_.events.push_back("set " + name);
      if (name == registry_.failValue) return Error("The parameter is incorrect.");
      registry_.written[name] = value;
      return std::nullopt;
    }
    FakeRegistry& registry_;
    std::string path_;
  };
};

const char* const kAgent = "Software\\Brightmoor\\Vantor\\Agent";
const char* const kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantor";

TEST(RegistryValues, HoldTheFixedTextsAndTheLayoutsPaths) {
  InitLayout(BuildLayout("C:\\Windows\\Temp"));
  std::map<std::string, std::string> agent, uninstall;
  for (const RegistryValue& v : AgentRegistryValues()) agent[v.name] = std::get<std::string>(v.data);
  for (const RegistryValue& v : UninstallRegistryValues()) uninstall[v.name] = std::get<std::string>(v.data);
  EXPECT_EQ(agent, (std::map<std::string, std::string>{
                       {"JarPrimaryFolder", "Agent\\bin"},
                       {"JarSecondaryFolder", "Agent\\lib"},
                       {"INSTALL_DIR", "C:\\Program Files\\Vantor\\cpe\\"},
                       {"JavaPathPrimary", "C:\\Program Files\\Vantor\\cpe\\Agent\\jre"},
                       {"JavaPathSecondary", "C:\\Program Files\\Vantor\\cpe\\Agent\\lib\\jre"},
                   }));
  EXPECT_EQ(uninstall, (std::map<std::string, std::string>{
                           {"DisplayName", "Vantor"},
                           {"DisplayVersion", "52.0.0"},
                           {"Publisher", "Brightmoor, Inc"},
                           {"UninstallString", "C:\\Program Files\\Vantor\\cpe\\Uninstaller\\ScannerUninstaller.exe"},
                           {"DisplayIcon", "C:\\Program Files\\Vantor\\cpe\\Uninstaller\\icon.ico"},
                           {"UninstallBatString", "C:\\Program Files\\Vantor\\cpe\\Uninstaller\\scanner_uninstall.bat"},
                           {"InstallLocation", "C:\\Program Files\\Vantor\\cpe\\"},
                       }));
  EXPECT_EQ(kEstimatedSizeKB, 512000u);
}

TEST(SetupRegistryForAgent, WritesAllFiveValuesThroughOneKeyAndLogsNothing) {
  LogCapture log;
  FakeRegistry registry;
  EXPECT_TRUE(SetupRegistryForAgent(registry));
  EXPECT_EQ(registry.events,
            (std::vector<std::string>{"create " + std::string(kAgent), "set JarPrimaryFolder", "set JarSecondaryFolder",
                                      "set INSTALL_DIR", "set JavaPathPrimary", "set JavaPathSecondary",
                                      "close " + std::string(kAgent)}));
  EXPECT_TRUE(log.Lines().empty());
}

TEST(SetupRegistryForAgent, OnFailureLogsOnceAndRemovesTheKeysDeepestFirst) {
  const std::vector<std::string> cleanup = {"delete " + std::string(kAgent), "delete Software\\Brightmoor\\Vantor",
                                            "delete Software\\Brightmoor"};
  struct Case {
    const char* name;
    std::string failCreate, failValue;
    std::vector<std::string> events;
    std::string line;
  };
  auto then = [](std::vector<std::string> a, const std::vector<std::string>& b, std::vector<std::string> c) {
    a.insert(a.end(), b.begin(), b.end());
    a.insert(a.end(), c.begin(), c.end());
    return a;
  };
  const Case cases[] = {
      {"the key cannot be created", kAgent, "", then({"create " + std::string(kAgent)}, cleanup, {}),
       "[ERROR] Error creating registry key: Access is denied."},
      {"a value fails: later values untried, keys deleted while the handle is open, then it closes", "",
       "INSTALL_DIR",
       then({"create " + std::string(kAgent), "set JarPrimaryFolder", "set JarSecondaryFolder", "set INSTALL_DIR"},
            cleanup, {"close " + std::string(kAgent)}),
       "[ERROR] Error setting registry value INSTALL_DIR: The parameter is incorrect."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    FakeRegistry registry;
    registry.failCreate = c.failCreate;
    registry.failValue = c.failValue;
    EXPECT_FALSE(SetupRegistryForAgent(registry));
    EXPECT_EQ(registry.events, c.events);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
  }
}

TEST(SetupRegistryForUninstall, WritesSevenTextsThenTheSizeAsANumber) {
  LogCapture log;
  FakeRegistry registry;
  EXPECT_TRUE(SetupRegistryForUninstall(registry));
  ASSERT_EQ(registry.events.size(), 10u);
  EXPECT_EQ(registry.events.front(), "create " + std::string(kUninstall));
  EXPECT_EQ(registry.events[8], "set EstimatedSize");
  EXPECT_EQ(registry.events.back(), "close " + std::string(kUninstall));
  EXPECT_EQ(registry.written["EstimatedSize"], "dword 512000");
  EXPECT_EQ(registry.written["Publisher"], "sz Brightmoor, Inc");
  EXPECT_EQ(registry.written.size(), 8u);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(SetupRegistryForUninstall, OnFailureLogsOnceAndRemovesOnlyItsOwnKey) {
  const std::string create = "create " + std::string(kUninstall);
  const std::string remove = "delete " + std::string(kUninstall);
  const std::string close = "close " + std::string(kUninstall);
  struct Case {
    const char* name;
    std::string failCreate, failValue;
    std::vector<std::string> events;
    std::string line;
  };
  const Case cases[] = {
      {"the key cannot be created, and is still deleted", kUninstall, "", {create, remove},
       "[ERROR] Error creating uninstall registry key: Access is denied."},
      {"the first text fails", "", "DisplayName", {create, "set DisplayName", remove, close},
       "[ERROR] Error setting uninstall registry value DisplayName: The parameter is incorrect."},
      {"the size fails, worded differently",
       "",
       "EstimatedSize",
       {create, "set DisplayName", "set DisplayVersion", "set Publisher", "set UninstallString", "set DisplayIcon",
        "set UninstallBatString", "set InstallLocation", "set EstimatedSize", remove, close},
       "[ERROR] Failed to set EstimatedSize: The parameter is incorrect."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    FakeRegistry registry;
    registry.failCreate = c.failCreate;
    registry.failValue = c.failValue;
    EXPECT_FALSE(SetupRegistryForUninstall(registry));
    EXPECT_EQ(registry.events, c.events);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace vantor::utils
