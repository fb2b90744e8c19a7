#include "src/agent_install/install_host.h"
#include "src/cli/installer.h"

namespace vantor::cli {

InstallerHost SystemInstallerHost() {
  InstallerHost host;
  host.authenticate = [](const std::string& key, const std::string& agentType) {
    return agent_authentication::NewAgentAuthentication(key, agentType).Authenticate();
  };
  host.install = agent_install::RunInstallation;
  return host;
}

}  // namespace vantor::cli
