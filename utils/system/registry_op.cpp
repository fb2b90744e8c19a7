#include "utils/system/registry_op.h"

#include "utils/constants.h"
#include "utils/logging/logger.h"

namespace vantor::utils {
namespace {

MaybeError write(RegistryKey& key, const RegistryValue& value) {
  if (const std::string* text = std::get_if<std::string>(&value.data)) return key.SetString(value.name, *text);
  return key.SetDword(value.name, std::get<std::uint32_t>(value.data));
}

}  // namespace

std::vector<RegistryValue> AgentRegistryValues() {
  const InstallLayout& layout = Layout();
  return {
      {"JarPrimaryFolder", "Agent\\bin"},
      {"JarSecondaryFolder", "Agent\\lib"},
      {"INSTALL_DIR", layout.CpeDir + "\\"},
      {"JavaPathPrimary", layout.JrePrimaryDir},
      {"JavaPathSecondary", layout.JreSecondaryDir},
  };
}

std::vector<RegistryValue> UninstallRegistryValues() {
  const InstallLayout& layout = Layout();
  return {
      {"DisplayName", "Vantor"},
      {"DisplayVersion", "52.0.0"},
      {"Publisher", "Brightmoor, Inc"},
      {"UninstallString", layout.UninstallerExePath},
      {"DisplayIcon", layout.UninstallIconPath},
      {"UninstallBatString", layout.UninstallBatPath},
      {"InstallLocation", layout.CpeDir + "\\"},
  };
}

bool SetupRegistryForAgent(Registry& registry) {
  Result<std::unique_ptr<RegistryKey>> key = registry.CreateKey(kAgentRegistryKey);
  if (!key) {
    ErrorLog().Print("Error creating registry key: " + key.error().message());
    cleanupAgentRegistry(registry);
    return false;
  }
  for (const RegistryValue& value : AgentRegistryValues()) {
    if (MaybeError error = write(*key.value(), value)) {
      ErrorLog().Print("Error setting registry value " + value.name + ": " + error->message());
      // Deleted by name while our handle is still open; the handle closes when `key` goes.
      cleanupAgentRegistry(registry);
      return false;
    }
  }
  return true;
}

bool SetupRegistryForUninstall(Registry& registry) {
  Result<std::unique_ptr<RegistryKey>> key = registry.CreateKey(kUninstallRegistryKey);
  if (!key) {
    ErrorLog().Print("Error creating uninstall registry key: " + key.error().message());
    cleanupUninstallRegistry(registry);
    return false;
  }
  for (const RegistryValue& value : UninstallRegistryValues()) {
    if (MaybeError error = write(*key.value(), value)) {
      ErrorLog().Print("Error setting uninstall registry value " + value.name + ": " + error->message());
      cleanupUninstallRegistry(registry);
      return false;
    }
  }
  if (MaybeError error = key.value()->SetDword("EstimatedSize", kEstimatedSizeKB)) {
    ErrorLog().Print("Failed to set EstimatedSize: " + error->message());
    cleanupUninstallRegistry(registry);
    return false;
  }
  return true;
}

void cleanupAgentRegistry(Registry& registry) {
  registry.DeleteKey(kAgentRegistryKey);
  registry.DeleteKey("Software\\Brightmoor\\Vantor");
  registry.DeleteKey("Software\\Brightmoor");
}

void cleanupUninstallRegistry(Registry& registry) { registry.DeleteKey(kUninstallRegistryKey); }

}  // namespace vantor::utils
