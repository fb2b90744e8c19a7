// The installation pipeline with the real system behind it. Windows only (install_host_win.cpp).
#pragma once

#include <string>

#include "src/agent_install/agent_install.h"

namespace vantor::agent_install {

// The system's own operations for the pipeline: the file system, the service control program, the
// provisioning server, the two stages, the registry under HKEY_LOCAL_MACHINE and the services.
InstallHost SystemInstallHost();

// Runs one whole installation on the real system: NewAgentInstall with SystemInstallHost, then
// Install. True when every stage succeeded.
bool RunInstallation(const std::string& installationKey, const std::string& feature, ProgressCallback progress);

}  // namespace vantor::agent_install
