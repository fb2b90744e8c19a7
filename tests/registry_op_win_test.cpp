// The registry operations for real under Wine: in the prefix's HKEY_LOCAL_MACHINE, and under a
// throwaway root key where a test needs keys laid out in a way the real root must not be left in.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "tests/log_capture.h"
#include "utils/constants.h"
#include "utils/system/registry_op.h"
#include "utils/system/runner.h"
#include "utils/win/text.h"
#include "utils/win/unique.h"

namespace vantor::utils {
namespace {

using testutil::LogCapture;

constexpr REGSAM kView = KEY_WOW64_64KEY;
const wchar_t* const kMaker = L"Software\\Brightmoor";
const wchar_t* const kProduct = L"Software\\Brightmoor\\Vantor";
const wchar_t* const kAgent = L"Software\\Brightmoor\\Vantor\\Agent";
const wchar_t* const kUninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantor";

struct Value {
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};

std::optional<Value> readValue(HKEY root, const wchar_t* path, const wchar_t* name) {
  win::UniqueKey key;
  if (RegOpenKeyExW(root, path, 0, KEY_READ | kView, key.put()) != ERROR_SUCCESS) return std::nullopt;
  Value value;
  DWORD size = 0;
  if (RegQueryValueExW(key.get(), name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  value.bytes.resize(size);
  if (RegQueryValueExW(key.get(), name, nullptr, &value.type, value.bytes.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.bytes.resize(size);
  return value;
}

// A REG_SZ as Windows stores it: UTF-16 with its terminating zero counted in the size.
Value text(const std::string& utf8) {
  const std::wstring wide = win::Utf8ToWide(utf8);
  const auto* start = reinterpret_cast<const BYTE*>(wide.c_str());
  return {REG_SZ, std::vector<BYTE>(start, start + (wide.size() + 1) * sizeof(wchar_t))};
}

Value dword(DWORD number) {
  const auto* start = reinterpret_cast<const BYTE*>(&number);
  return {REG_DWORD, std::vector<BYTE>(start, start + sizeof number)};
}

void expectValue(HKEY root, const wchar_t* path, const wchar_t* name, const Value& want) {
  SCOPED_TRACE(win::WideToUtf8(path) + " " + win::WideToUtf8(name));
  const std::optional<Value> got = readValue(root, path, name);
  ASSERT_TRUE(got.has_value()) << "missing";
  EXPECT_EQ(got->type, want.type);
  EXPECT_EQ(got->bytes, want.bytes);
}

bool keyExists(HKEY root, const wchar_t* path) {
  win::UniqueKey key;
  return RegOpenKeyExW(root, path, 0, KEY_READ | kView, key.put()) == ERROR_SUCCESS;
}

void createKey(HKEY root, const wchar_t* path, DWORD options = REG_OPTION_NON_VOLATILE) {
  win::UniqueKey key;
  ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, options, KEY_ALL_ACCESS | kView, nullptr, key.put(), nullptr),
            ERROR_SUCCESS)
      << win::WideToUtf8(path);
}

void setText(HKEY root, const wchar_t* path, const wchar_t* name, const std::wstring& value) {
  win::UniqueKey key;
  ASSERT_EQ(RegOpenKeyExW(root, path, 0, KEY_SET_VALUE | kView, key.put()), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

void removeTree(HKEY root, const wchar_t* path) {
  win::UniqueKey key;
  if (RegOpenKeyExW(root, path, 0, KEY_ALL_ACCESS | kView, key.put()) != ERROR_SUCCESS) return;
  RegDeleteTreeW(key.get(), nullptr);
  RegDeleteKeyExW(root, path, kView, 0);
}

// The prefix's HKEY_LOCAL_MACHINE with neither entry in it, before and after each test.
class RegistryWin : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLayout(BuildLayout("C:\\Windows\\Temp"));
    clean();
  }
  void TearDown() override { clean(); }
  static void clean() {
    removeTree(HKEY_LOCAL_MACHINE, kMaker);
    removeTree(HKEY_LOCAL_MACHINE, kUninstall);
  }
};

TEST_F(RegistryWin, WritesBothEntriesInHklmWithTheirTypes) {
  LogCapture log;
  ASSERT_TRUE(SetupRegistryForAgent());
  ASSERT_TRUE(SetupRegistryForUninstall());
  EXPECT_TRUE(log.Lines().empty());

  const HKEY hklm = HKEY_LOCAL_MACHINE;
  expectValue(hklm, kAgent, L"JarPrimaryFolder", text("Agent\\bin"));
  expectValue(hklm, kAgent, L"JarSecondaryFolder", text("Agent\\lib"));
  expectValue(hklm, kAgent, L"INSTALL_DIR", text("C:\\Program Files\\Vantor\\cpe\\"));
  expectValue(hklm, kAgent, L"JavaPathPrimary", text("C:\\Program Files\\Vantor\\cpe\\Agent\\jre"));
  expectValue(hklm, kAgent, L"JavaPathSecondary", text("C:\\Program Files\\Vantor\\cpe\\Agent\\lib\\jre"));
  expectValue(hklm, kUninstall, L"DisplayName", text("Vantor"));
  expectValue(hklm, kUninstall, L"DisplayVersion", text("52.0.0"));
  expectValue(hklm, kUninstall, L"Publisher", text("Brightmoor, Inc"));
  expectValue(hklm, kUninstall, L"UninstallString",
              text("C:\\Program Files\\Vantor\\cpe\\Uninstaller\\ScannerUninstaller.exe"));
  expectValue(hklm, kUninstall, L"DisplayIcon", text("C:\\Program Files\\Vantor\\cpe\\Uninstaller\\icon.ico"));
  expectValue(hklm, kUninstall, L"UninstallBatString",
              text("C:\\Program Files\\Vantor\\cpe\\Uninstaller\\scanner_uninstall.bat"));
  expectValue(hklm, kUninstall, L"InstallLocation", text("C:\\Program Files\\Vantor\\cpe\\"));
  expectValue(hklm, kUninstall, L"EstimatedSize", dword(512000));

  // As an administrator would read them.
  const CommandResult agent = Runner().Execute({"reg", "query", "HKLM\\Software\\Brightmoor\\Vantor\\Agent"});
  EXPECT_NE(agent.Stdout.find("JavaPathSecondary    REG_SZ    C:\\Program Files\\Vantor\\cpe\\Agent\\lib\\jre\r\n"),
            std::string::npos)
      << agent.Stdout;
  const CommandResult size = Runner().Execute(
      {"reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantor", "/v", "EstimatedSize"});
  EXPECT_NE(size.Stdout.find("EstimatedSize    REG_DWORD    0x7d000"), std::string::npos) << size.Stdout;
}

TEST_F(RegistryWin, OverwritesTheListedValuesAndKeepsAnyOthers) {
  const HKEY hklm = HKEY_LOCAL_MACHINE;
  createKey(hklm, kAgent);
  setText(hklm, kAgent, L"INSTALL_DIR", L"D:\\old\\");
  setText(hklm, kAgent, L"AgentExtra", L"keep me");
  createKey(hklm, kUninstall);
  setText(hklm, kUninstall, L"EstimatedSize", L"1");
  setText(hklm, kUninstall, L"DisplayName", L"Old Vantor");
  setText(hklm, kUninstall, L"NoModify", L"keep me too");

  ASSERT_TRUE(SetupRegistryForAgent());
  ASSERT_TRUE(SetupRegistryForUninstall());
  expectValue(hklm, kAgent, L"INSTALL_DIR", text("C:\\Program Files\\Vantor\\cpe\\"));
  expectValue(hklm, kAgent, L"AgentExtra", text("keep me"));
  expectValue(hklm, kUninstall, L"EstimatedSize", dword(512000));
  expectValue(hklm, kUninstall, L"DisplayName", text("Vantor"));
  expectValue(hklm, kUninstall, L"NoModify", text("keep me too"));
}

TEST_F(RegistryWin, AFailedCreateRemovesEmptyParentsButNeverAMakersKeyHoldingOthers) {
  // A volatile parent refuses the ordinary (non-volatile) key beneath it.
  struct Case {
    const char* name;
    bool makerVolatile;
    bool otherProduct;
  };
  const Case cases[] = {
      {"volatile maker key, nothing else in it", true, false},
      {"volatile product key under an empty maker key", false, false},
      {"volatile product key beside another product", false, true},
  };
  const std::string refused = win::ErrorMessage(ERROR_CHILD_MUST_BE_VOLATILE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HKEY hklm = HKEY_LOCAL_MACHINE;
    createKey(hklm, kMaker, c.makerVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE);
    if (!c.makerVolatile) createKey(hklm, kProduct, REG_OPTION_VOLATILE);
    if (c.otherProduct) {
      createKey(hklm, L"Software\\Brightmoor\\Other");
      setText(hklm, L"Software\\Brightmoor\\Other", L"Version", L"1");
    }

    LogCapture log;
    EXPECT_FALSE(SetupRegistryForAgent());
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"[ERROR] Error creating registry key: " + refused});
    EXPECT_FALSE(keyExists(hklm, kProduct));
    EXPECT_EQ(keyExists(hklm, kMaker), c.otherProduct);
    if (c.otherProduct) expectValue(hklm, L"Software\\Brightmoor\\Other", L"Version", text("1"));
    clean();
  }
}

// A throwaway root key, so that keys the real HKEY_LOCAL_MACHINE must keep ordinary can be volatile.
class RegistryWinUnderTestRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLayout(BuildLayout("C:\\Windows\\Temp"));
    path_ = L"Software\\VantorRegistryTest-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS | kView, nullptr, root_.put(), nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    root_.reset();
    removeTree(HKEY_CURRENT_USER, path_.c_str());
  }

  std::wstring path_;
  win::UniqueKey root_;
};

TEST_F(RegistryWinUnderTestRoot, AFailedUninstallEntryKeepsTheAgentKey) {
  const std::unique_ptr<Registry> registry = NewRegistry(root_.get());
  ASSERT_TRUE(SetupRegistryForAgent(*registry));
  createKey(root_.get(), L"Software\\Microsoft", REG_OPTION_VOLATILE);

  LogCapture log;
  EXPECT_FALSE(SetupRegistryForUninstall(*registry));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"[ERROR] Error creating uninstall registry key: " +
                                                  win::ErrorMessage(ERROR_CHILD_MUST_BE_VOLATILE)});
  EXPECT_FALSE(keyExists(root_.get(), kUninstall));
  expectValue(root_.get(), kAgent, L"INSTALL_DIR", text("C:\\Program Files\\Vantor\\cpe\\"));
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kAgent)) << "only the given root may be written";
}

}  // namespace
}  // namespace vantor::utils
