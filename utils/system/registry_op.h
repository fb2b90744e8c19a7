// The installation's two registry entries under HKEY_LOCAL_MACHINE, native 64-bit view: the agent key
// that tells the agent where its Java archives and runtimes lie, and the entry in Windows' list of
// installed programs. Each operation writes all of its values or removes what it created, logs its
// own failure, and answers with a flag.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "utils/error.h"

namespace vantor::utils {

inline constexpr const char* kAgentRegistryKey = "Software\\Brightmoor\\Vantor\\Agent";
inline constexpr const char* kUninstallRegistryKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vantor";

// One value to write: a text (REG_SZ) or a number (REG_DWORD).
struct RegistryValue {
  std::string name;
  std::variant<std::string, std::uint32_t> data;
};

// The five REG_SZ values of the agent key, from the process's layout.
std::vector<RegistryValue> AgentRegistryValues();

// The seven REG_SZ values of the installed-programs entry, from the process's layout. EstimatedSize,
// the eighth, is written on its own after them.
std::vector<RegistryValue> UninstallRegistryValues();
inline constexpr std::uint32_t kEstimatedSizeKB = 512000;

// An open key; destroying it closes it.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Writes a REG_SZ value (UTF-16, its terminating zero included in the size).
  virtual MaybeError SetString(const std::string& name, const std::string& value) = 0;
  // Writes a REG_DWORD value.
  virtual MaybeError SetDword(const std::string& name, std::uint32_t value) = 0;
};

// Keys under one root key, in the native 64-bit view. Errors carry the system's message.
class Registry {
 public:
  virtual ~Registry() = default;
  // Creates `path` (and its missing parents) as an ordinary, non-volatile key, or opens it if it
  // exists, with all access rights.
  virtual Result<std::unique_ptr<RegistryKey>> CreateKey(const std::string& path) = 0;
  // Deletes `path` if it has no subkeys, its values with it; a failure is ignored.
  virtual void DeleteKey(const std::string& path) = 0;
};

// Writes the agent key's five values. On a failure logs it, removes the agent key and those of its
// parents that have no other subkeys, and gives false.
bool SetupRegistryForAgent(Registry& registry);

// Writes the installed-programs entry's eight values. On a failure logs it, removes that one key and
// gives false. The agent key is never touched.
bool SetupRegistryForUninstall(Registry& registry);

// Deletes the agent key, then "Software\Brightmoor\Vantor", then "Software\Brightmoor", each only if it
// has no subkeys left. Silent.
void cleanupAgentRegistry(Registry& registry);

// Deletes the installed-programs entry's key if it has no subkeys. Silent.
void cleanupUninstallRegistry(Registry& registry);

// The two operations on HKEY_LOCAL_MACHINE (Windows only).
bool SetupRegistryForAgent();
bool SetupRegistryForUninstall();

}  // namespace vantor::utils

#ifdef _WIN32
// HKEY as <windows.h> declares it, without bringing that header and its macros to every includer.
struct HKEY__;
typedef struct HKEY__* HKEY;

namespace vantor::utils {
// The registry under `root`, which must stay open while it is used: HKEY_LOCAL_MACHINE for the
// installation, any open key for tests.
std::unique_ptr<Registry> NewRegistry(HKEY root);
}  // namespace vantor::utils
#endif
