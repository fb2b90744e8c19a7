#include "src/agent_install/install_host.h"

#include "src/agent_authentication/agent_authentication.h"
#include "src/agent_install/download_resources.h"
#include "src/agent_install/extract_resources.h"
#include "utils/files/file_op.h"
#include "utils/system/registry_op.h"
#include "utils/system/runner.h"
#include "utils/system/services_op.h"
#include "utils/win/security.h"

namespace vantor::agent_install {

InstallHost SystemInstallHost() {
  InstallHost host;
  host.folderOwner = [](const std::string& path) -> utils::Result<std::optional<FolderOwner>> {
    utils::Result<std::optional<win::Owner>> owner = win::OwnerOf(path);
    if (!owner) return owner.error();
    if (!*owner) return std::optional<FolderOwner>();
    return std::optional<FolderOwner>(FolderOwner{(*owner)->sid, (*owner)->name, (*owner)->isCurrentUser});
  };
  host.fileExists = [](const std::string& path) { return utils::FileOperations().FileExists(path); };
  host.stopService = [](const std::string& name) { utils::StopService(name); };
  host.execute = [](const std::vector<std::string>& args) { utils::Runner().Execute(args); };
  host.getInstallationInfo = [](const std::string& key, const std::string& agentType) {
    return agent_authentication::NewAgentAuthentication(key, agentType).GetInstallationInfo();
  };
  host.downloadResources = [](const utils::JsonObject& resources) { return downloadResources(resources); };
  host.extractResources = [](utils::JsonObject& info, const std::string& downloadFolder) {
    return extractResources(info, downloadFolder);
  };
  host.setupRegistryForAgent = [] { return utils::SetupRegistryForAgent(); };
  host.setupRegistryForUninstall = [] { return utils::SetupRegistryForUninstall(); };
  host.installWindowsServices = [](const utils::JsonObject& agentIni) { utils::InstallWindowsServices(agentIni); };
  return host;
}

bool RunInstallation(const std::string& installationKey, const std::string& feature, ProgressCallback progress) {
  return NewAgentInstall(installationKey, feature, std::move(progress), SystemInstallHost()).Install();
}

}  // namespace vantor::agent_install
